#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a normal build (gcc) and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), with short fuzzing smoke runs.
# The normal build's tests also round-trip every file of the corpus (scripts/make-corpus.sh,
# made once in build/corpus), the sanitizer build's its large real files. JOBS bounds the
# parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
export QT_QPA_PLATFORM=offscreen

echo "== formatting =="
bash scripts/check-format.sh

echo "== clang-tidy =="
bash scripts/tidy.sh

echo "== normal build =="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLATTICA_WERROR=ON \
      -DLATTICA_BUILD_BENCHMARKS=ON
cmake --build build/release -j "$jobs"
bash scripts/make-corpus.sh build/corpus
LATTICA_CORPUS_DIR=$PWD/build/corpus \
    ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizer build =="
CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLATTICA_WERROR=ON \
      -DLATTICA_SANITIZE=ON -DLATTICA_BUILD_FUZZERS=ON
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Only the large real files of the corpus: the whole of it takes minutes under the sanitizers.
LATTICA_CORPUS_DIR=$PWD/build/corpus/large \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 900

echo "== thread sanitizer build =="
CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLATTICA_WERROR=ON \
      -DLATTICA_TSAN=ON -DLATTICA_BUILD_APP=OFF -DLATTICA_BUILD_BENCHMARKS=OFF
cmake --build build/tsan -j "$jobs" --target lattica_tests
# clang 14's TSan cannot map its shadow under high-entropy ASLR ("unexpected memory mapping");
# without address randomisation it can.
tsan_run=()
if ! TSAN_OPTIONS=halt_on_error=1 build/tsan/lattica_tests --gtest_filter='Threads.AgreeOnTheIDsOfOneTable' \
        >/dev/null 2>&1; then
    tsan_run=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "${tsan_run[@]}" build/tsan/lattica_tests \
    --gtest_filter='Threads*'

if [[ -x scripts/fuzz-smoke.sh ]]; then
    echo "== fuzzing smoke runs =="
    bash scripts/fuzz-smoke.sh build/sanitize
fi
LATTICA_CORPUS_DIR=$PWD/build/corpus/large bash scripts/check-install.sh

echo "== API reference (Doxygen; any warning fails) =="
cmake --build build/release --target docs
echo "== all tests passed =="
