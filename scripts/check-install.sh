#!/usr/bin/env bash
# Checks the installed package and the shared-library build:
#   1. installs Lattica into a temporary prefix; only the public headers are installed, and
#      each of them compiles on its own;
#   2. builds tests/consumer against it with find_package(Lattica) (with a program resource
#      embedded by the installed lattica_add_resources), and again with pkg-config
#      (lattica.pc), and runs the programs; the README's migration example must give its
#      expected output;
#   3. builds once with -DBUILD_SHARED_LIBS=ON and runs the tests of that build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

echo "== install into a temporary prefix =="
cmake -S . -B build/install -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLATTICA_BUILD_APP=OFF -DLATTICA_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null
cmake --build build/install -j "$jobs"
cmake --install build/install > /dev/null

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
lattica/values/Variant.h"
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [[ $installed != "$expected" ]]; then
    echo "check-install: installed headers differ from the public set:" >&2
    diff <(echo "$expected") <(echo "$installed") >&2 || true
    exit 1
fi
for header in $installed; do
    echo "#include <$header>" | g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
        -I"$prefix/include" -x c++ - ||
        { echo "check-install: $header does not compile on its own" >&2; exit 1; }
done

echo "== consumer with find_package(Lattica) =="
cmake -S tests/consumer -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$tmp/consumer"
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
# shellcheck disable=SC2046
g++ -std=c++20 -o "$tmp/consumer-pc" tests/consumer/main.cpp \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs lattica)
"$tmp/consumer-pc" > "$tmp/consumer-pc.out"
cmp "$tmp/consumer.out" "$tmp/consumer-pc.out"

echo "== shared libraries =="
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLATTICA_WERROR=ON \
      -DBUILD_SHARED_LIBS=ON -DLATTICA_BUILD_APP=OFF > /dev/null
cmake --build build/shared -j "$jobs"
ctest --test-dir build/shared --output-on-failure -j "$jobs" --timeout 600
echo "== install check passed =="
