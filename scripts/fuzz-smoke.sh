#!/usr/bin/env bash
# Short fuzzing smoke runs: every fuzzer built in BUILD_DIR/fuzz runs for about a minute on a
# seed corpus copied from tests/data, up to JOBS of them at once (default: the number of cores).
# Any crash, leak, timeout or out-of-memory fails the run; the input that caused it is kept in
# tests/data/fuzz/ as a regression fixture (the unit tests load every file there).
#
#   fuzz-smoke.sh BUILD_DIR [SECONDS]
#
# BUILD_DIR is a clang build configured with -DLATTICA_BUILD_FUZZERS=ON, normally with
# -DLATTICA_SANITIZE=ON (address and undefined-behaviour sanitizers).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: fuzz-smoke.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
fixtures="$here/tests/data/fuzz"

mapfile -t fuzzers < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name 'lattica_fuzz*' | sort)
if ((${#fuzzers[@]} == 0)); then
    echo "fuzz-smoke: no fuzzers in $build/fuzz (configure with -DLATTICA_BUILD_FUZZERS=ON)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lattica-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seeds: every small fixture (text, binary images, earlier crashers), flattened.
mkdir -p "$work/seeds"
find "$here/tests/data" -type f -size -64k -print0 |
    while IFS= read -r -d '' file; do
        cp "$file" "$work/seeds/$(echo "$file" | sha1sum | cut -c1-12)-$(basename "$file")"
    done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fuzz() { # fuzz NAME PROGRAM: one run, its output in $work/NAME.log, its status in NAME.status
    local corpus="$work/corpus-$1" artifacts="$work/artifacts-$1" status=0
    mkdir -p "$corpus" "$artifacts"
    cp "$work/seeds/"* "$corpus/"
    "$2" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 > "$work/$1.log" 2>&1 || status=$?
    echo "$status" > "$work/$1.status"
}

# Up to JOBS fuzzers at once (default: the number of cores), each on one core.
jobs=${JOBS:-$(nproc)}
running=0
for fuzzer in "${fuzzers[@]}"; do
    if ((running >= jobs)); then
        wait -n
        running=$((running - 1))
    fi
    echo "== $(basename "$fuzzer"): ${seconds}s" >&2
    fuzz "$(basename "$fuzzer")" "$fuzzer" &
    running=$((running + 1))
done
wait

failed=0
for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer")
    if [[ $(cat "$work/$name.status") != 0 ]]; then
        failed=1
        echo "== $name failed:" >&2
        tail -n 40 "$work/$name.log" >&2
    fi
    # Keep whatever libFuzzer saved (crash-, leak-, timeout-, oom-) as a regression fixture.
    for artifact in "$work/artifacts-$name"/*; do
        [[ -f $artifact ]] || continue
        mkdir -p "$fixtures"
        kept="$fixtures/${name#lattica_}-$(basename "$artifact")"
        cp "$artifact" "$kept"
        echo "fuzz-smoke: $name failed; input kept as ${kept#"$here"/}" >&2
        failed=1
    done
    echo "== $name:" >&2
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/$name.log" >&2 || true
done
if ((failed)); then
    echo "fuzz-smoke: FAILED" >&2
    exit 1
fi
echo "fuzz-smoke: all fuzzers clean" >&2
