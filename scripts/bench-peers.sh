#!/usr/bin/env bash
# Builds Lattica in Release with the benchmarks into build/bench, makes the corpus
# (scripts/make-corpus.sh, reused when it is up to date), and runs the peer comparison
# (lattica_peers) on it. The XPath queries run on a 10 MB synthetic document, made once as
# build/bench/xpath/synth-10mb.xml (bench/SynthXml.cpp, seed 1).
#
#   bash scripts/bench-peers.sh [lattica_peers options, e.g. --sets large --peers tinyxml2,Lattica]
#   REPS=5 bash scripts/bench-peers.sh --measure xpath      (the XPath queries alone)
#
# Environment: CORPUS (default build/corpus), REPS (default 15), OUT (default
# build/bench/peers: results.md and the raw samples results.tsv), JOBS (parallel build jobs,
# default: the number of cores).
# The peer libraries are installed through scripts/setup.sh when missing. Only ratios measured
# in one run compare: this machine's speed drifts.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh libpugixml-dev libtinyxml2-dev libxml2-dev librapidxml-dev libexpat1-dev
corpus=${CORPUS:-build/corpus}
out=${OUT:-build/bench/peers}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLATTICA_BUILD_BENCHMARKS=ON \
      -DLATTICA_BUILD_APP=OFF -DLATTICA_BUILD_TESTS=OFF > /dev/null
cmake --build build/bench --target lattica_peers lattica_synthxml -j "${JOBS:-$(nproc)}"
bash scripts/make-corpus.sh "$corpus"
mkdir -p "$out"
xpath_doc=build/bench/xpath/synth-10mb.xml
if [[ ! -f $xpath_doc || build/bench/bench/lattica_synthxml -nt $xpath_doc ]]; then
    mkdir -p "$(dirname "$xpath_doc")"
    build/bench/bench/lattica_synthxml "$xpath_doc" 10000000 1
fi

# One core, the last one, so the scheduler never moves the process.
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi

"${pin[@]}" build/bench/bench/lattica_peers "$corpus" --malloc steady --reps "${REPS:-15}" \
    --tsv "$out/results.tsv" --xpath "$xpath_doc" "$@" | tee "$out/results.md"
echo "bench-peers: results in $out/results.md" >&2
