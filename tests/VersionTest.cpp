/*
 * Checks that the version reads the same from three sources: the numeric macros joined with dots,
 * the string macro and the library's VersionString().
 */
#include "lattica/Version.h"

#include <gtest/gtest.h>

#include <string>

namespace lattica {
namespace {

TEST(Version, StringMatchesTheMacrosAndTheLibrary) {
    const std::string parts = std::to_string(LATTICA_VERSION_MAJOR) + "." +
                              std::to_string(LATTICA_VERSION_MINOR) + "." +
                              std::to_string(LATTICA_VERSION_PATCH);
    EXPECT_EQ(LATTICA_VERSION_STRING, parts);
    EXPECT_EQ(VersionString(), parts);
}

} // namespace
} // namespace lattica
