#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the library, tool, program, tests,
# benchmarks and fuzzers; fails on any finding. The compile commands come from a clang build
# directory of their own, build/tidy, that is configured but not built.
#
#   bash scripts/tidy.sh [FILE_REGEX]     e.g. bash scripts/tidy.sh 'tools/'
#
# Environment: JOBS (parallel clang-tidy processes, default: the number of cores).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${JOBS:-$(nproc)}
build=build/tidy
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DLATTICA_BUILD_BENCHMARKS=ON \
      -DLATTICA_BUILD_FUZZERS=ON > /dev/null

# The repository's own sources: not the generated ones in the build directory.
root=$PWD
files=${1:-.}
mapfile -t sources < <(python3 - "$build/compile_commands.json" "$root" "$files" <<'PY'
import json, re, sys
commands, root, pattern = sys.argv[1], sys.argv[2] + "/", re.compile(sys.argv[3])
seen = set()
for entry in json.load(open(commands)):
    path = entry["file"]
    if not path.startswith(root) or path.startswith(root + "build/"):
        continue
    relative = path[len(root):]
    if pattern.search(relative) and relative not in seen:
        seen.add(relative)
        print(path)
PY
)
if ((${#sources[@]} == 0)); then
    echo "tidy: no source matches ${files}" >&2
    exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -n $runner ]]; then
    # run-clang-tidy takes regular expressions of the files to check.
    mapfile -t patterns < <(printf '%s\n' "${sources[@]}" | sed -e 's/[][\\.^$*+?(){}|]/\\&/g' -e 's/.*/^&$/')
    "$runner" -clang-tidy-binary "$tidy" -p "$build" -j "$jobs" -quiet "${patterns[@]}" \
        > "$log" 2>&1 || status=$?
else
    printf '%s\n' "${sources[@]}" |
        xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet > "$log" 2>&1 || status=$?
fi
# A header's finding is reported by every file that includes it: each is shown once.
# run-clang-tidy always colours its output.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error):' | sort -u || true
if ((status != 0)); then
    echo "tidy: findings above (${#sources[@]} files checked)" >&2
    exit 1
fi
echo "tidy: ${#sources[@]} files clean"
