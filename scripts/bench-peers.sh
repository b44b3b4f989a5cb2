#!/usr/bin/env bash
# Builds Lattica in Release with the benchmarks into build/bench, makes the shared corpus when
# it is missing, and runs the peer comparison (lattica_peers) on it.
#
#   bash scripts/bench-peers.sh [lattica_peers options, e.g. --sets large --peers tinyxml2,Lattica]
#
# Environment: CORPUS (default /tmp/lattica-corpus), REPS (default 15), OUT (default
# build/bench/peers: results.md and the raw samples results.tsv).
# Needs the peer libraries: pkg-config libpugixml-dev libtinyxml2-dev libxml2-dev
# librapidxml-dev libexpat1-dev. Only ratios measured in one run compare: this machine's
# speed drifts.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
corpus=${CORPUS:-/tmp/lattica-corpus}
out=${OUT:-build/bench/peers}
shared=/work/shared/bench

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLATTICA_BUILD_BENCHMARKS=ON \
      -DLATTICA_BUILD_APP=OFF -DLATTICA_BUILD_TESTS=OFF > /dev/null
cmake --build build/bench --target lattica_peers -j "$(nproc)"
if [[ ! -f $corpus/MANIFEST ]]; then
    if [[ ! -x $shared/make-corpus.sh && ! -r $shared/make-corpus.sh ]]; then
        echo "bench-peers: no corpus in $corpus and no $shared/make-corpus.sh to make it" >&2
        exit 1
    fi
    bash "$shared/make-corpus.sh" "$corpus"
fi
mkdir -p "$out"

# One core, the last one, so the scheduler never moves the process.
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi

"${pin[@]}" build/bench/bench/lattica_peers "$corpus" --malloc steady --reps "${REPS:-15}" \
    --tsv "$out/results.tsv" "$@" | tee "$out/results.md"
echo "bench-peers: results in $out/results.md" >&2
