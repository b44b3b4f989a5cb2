#include "lattica/platform/Resources.h"

// Looks up a resource of the shared library's own module.
extern "C" __attribute__((visibility("default"))) unsigned SharedResourceSize() {
    return lattica::SizeofResource(lattica::FindResource(1, 2));
}
