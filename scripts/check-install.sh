#!/usr/bin/env bash
# Checks the installed package and the shared-library build:
#   1. configures with the default prefix, installs with `cmake --install --prefix` into a
#      temporary one, and then moves the installed tree elsewhere: the package must hold no
#      path of either place. Only the public headers and the licence are installed, and each
#      header compiles on its own;
#   2. builds tests/consumer against the moved tree with find_package(Lattica) (with a program
#      resource embedded by the installed lattica_add_resources), and again with pkg-config
#      (lattica.pc), and runs the programs; the README's migration example must give its
#      expected output; the lattica tool is installed and runs from the moved tree;
#   3. builds once with -DBUILD_SHARED_LIBS=ON and runs the tests of that build.
# JOBS bounds the parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${JOBS:-$(nproc)}
tmp=$(realpath "$(mktemp -d)")
trap 'rm -rf "$tmp"' EXIT
installed=$tmp/installed
prefix=$tmp/prefix

echo "== install into a prefix not known at configure time, then move it =="
# -U drops a prefix an older configure of this build directory may have cached.
cmake -S . -B build/install -G Ninja -DCMAKE_BUILD_TYPE=Release -U CMAKE_INSTALL_PREFIX \
      -DLATTICA_BUILD_APP=OFF -DLATTICA_BUILD_TESTS=OFF > /dev/null
cmake --build build/install -j "$jobs"
cmake --install build/install --prefix "$installed" > /dev/null
mv "$installed" "$prefix"
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' build/install/CMakeCache.txt)
if stale=$(grep -rlF -e "$installed" -e "$configured" -e "$PWD" "$prefix/lib" "$prefix/share" \
        --include='*.cmake' --include='*.pc'); then
    echo "check-install: installed files name the install or configure prefix or the source:" >&2
    echo "$stale" >&2
    exit 1
fi
[[ -s $prefix/share/doc/lattica/LICENSE ]] ||
    { echo "check-install: share/doc/lattica/LICENSE is not installed" >&2; exit 1; }

echo "== the installed lattica tool =="
tool=$prefix/bin/lattica
[[ -x $tool ]] || { echo "check-install: bin/lattica is not installed" >&2; exit 1; }
"$tool" --version
"$tool" check tests/consumer/sample.xml
"$tool" convert --to binary tests/consumer/sample.xml | "$tool" convert --to text - > "$tmp/tool.xml"
"$tool" format tests/consumer/sample.xml | cmp - "$tmp/tool.xml"

expected="lattica/Lattica.h
lattica/Version.h
lattica/Views.h
lattica/platform/CodePage.h
lattica/platform/Conversions.h
lattica/platform/Exceptions.h
lattica/platform/RefPtr.h
lattica/platform/Resources.h
lattica/platform/Streams.h
lattica/values/Base64.h
lattica/values/ValueText.h
lattica/values/Variant.h
lattica/xpath/XPath.h"
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [[ $headers != "$expected" ]]; then
    echo "check-install: installed headers differ from the public set:" >&2
    diff <(echo "$expected") <(echo "$headers") >&2 || true
    exit 1
fi
for header in $headers; do
    echo "#include <$header>" | g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
        -I"$prefix/include" -x c++ - ||
        { echo "check-install: $header does not compile on its own" >&2; exit 1; }
done

echo "== consumer with find_package(Lattica) =="
cmake -S tests/consumer -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$tmp/consumer" -j "$jobs"
"$tmp/consumer/lattica_consumer" > "$tmp/consumer.out"
"$tmp/consumer/lattica_consumer_resources" > /dev/null
(cd tests/consumer &&
    "$tmp/consumer/lattica_consumer_migration" catalog.xml "$tmp/catalog.xml" > "$tmp/migration.out")
cmp tests/consumer/catalog-expected.xml "$tmp/catalog.xml"
cmp tests/consumer/migration-expected.txt "$tmp/migration.out"
# The README shows the example as the file has it.
awk '/^```$/ && on {exit} on {print} /^```cpp migration.cpp$/ {on=1}' README.md |
    diff - tests/consumer/migration.cpp ||
    { echo "check-install: README.md's copy of migration.cpp differs" >&2; exit 1; }

echo "== consumer with pkg-config =="
pcdir=$(dirname "$(find "$prefix" -name lattica.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs lattica)
for flag in $flags; do
    if [[ $flag == -[IL]* && $(realpath -m "${flag:2}") != "$prefix"/* ]]; then
        echo "check-install: lattica.pc points outside the installed tree: $flag" >&2
        exit 1
    fi
done
# shellcheck disable=SC2086
g++ -std=c++20 -o "$tmp/consumer-pc" tests/consumer/main.cpp $flags
"$tmp/consumer-pc" > "$tmp/consumer-pc.out"
cmp "$tmp/consumer.out" "$tmp/consumer-pc.out"

echo "== shared libraries =="
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLATTICA_WERROR=ON \
      -DBUILD_SHARED_LIBS=ON -DLATTICA_BUILD_APP=OFF > /dev/null
cmake --build build/shared -j "$jobs"
ctest --test-dir build/shared --output-on-failure -j "$jobs" --timeout 600
echo "== install check passed =="
