/*
 * Answers the version text held in LATTICA_VERSION_STRING, without copying it.
 */
#include "lattica/Version.h"

namespace lattica {

std::string_view VersionString() noexcept {
    return LATTICA_VERSION_STRING;
}

} // namespace lattica
