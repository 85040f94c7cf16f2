#!/usr/bin/env bash
# Builds the benchmarks optimised in build/bench, runs every program with repetitions and
# prints each row beside its baseline: medians, ratio, goal, met or not.
#
#   scripts/bench.sh                 # everything, 5 repetitions
#   REPETITIONS=3 scripts/bench.sh   # fewer repetitions
#   scripts/bench.sh presence        # only the programs whose names contain "presence"
#
# The JSON of the run stays in build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
repetitions="${REPETITIONS:-5}"
only="${1:-}"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRTC_BENCHMARKS=ON >/dev/null
cmake --build build/bench --target benchmarks

results=build/bench/results
rm -rf "$results"
mkdir -p "$results"
unset KOVRTC_TRACE  # no trace sink: traces cost only what the module spends on them
echo "machine: $(nproc) cores; figures are medians of $repetitions repetitions"
for program in build/bench/bench/*_bench; do
  name="$(basename "$program")"
  [[ -z "$only" || "$name" == *"$only"* ]] || continue
  echo "running $name"
  "$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json >/dev/null
done
python3 scripts/bench_report.py "$results"/*.json
