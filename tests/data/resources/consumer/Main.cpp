/*
 * Looks up two resources by type and name, asks a shared library for the size of its own, and
 * returns the number of failures as the exit code.
 */
#include "lattica/platform/Resources.h"

#include <cstdio>
#include <utility>

extern "C" unsigned SharedResourceSize();

int main() {
    int failures = 0;
    for (auto [type, name] :
         {std::pair<lattica::ResourceId, lattica::ResourceId>{"LIB", "Static"}, {"exe", "OWN"}}) {
        if (lattica::SizeofResource(lattica::FindResource(type, name)) != 17) {
            std::printf("missing %s/%s\n", type.Name().c_str(), name.Name().c_str());
            ++failures;
        }
    }
    if (SharedResourceSize() != 17) {
        std::printf("missing the shared library's resource\n");
        ++failures;
    }
    return failures;
}
