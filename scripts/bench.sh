#!/usr/bin/env bash
# Builds the benchmarks optimised in build/bench, runs every program with repetitions and
# prints each row beside its baseline: medians, ratio, goal, met or not.
#
#   scripts/bench.sh                     # everything, 5 repetitions
#   REPETITIONS=3 scripts/bench.sh       # fewer repetitions
#   scripts/bench.sh presence            # only the programs whose names contain "presence"
#   BEFORE=<revision> scripts/bench.sh   # also builds that revision (in build/bench-before)
#                                        # and runs its programs in turn with these, so that
#                                        # both meet the same machine; adds its figures
#   MARKDOWN=1 scripts/bench.sh          # the table in Markdown
#
# The JSON of the run stays in build/bench/results/ (and build/bench-before/results/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
repetitions="${REPETITIONS:-5}"
only="${1:-}"
before="${BEFORE:-}"

build() {  # build <source dir> <build dir>
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRTC_BENCHMARKS=ON >/dev/null
  cmake --build "$2" --target benchmarks
}
run() {  # run <program> <results dir>
  "$1" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$2/$(basename "$1").json" --benchmark_out_format=json >/dev/null
}

build . build/bench
results=build/bench/results
rm -rf "$results"
mkdir -p "$results"
if [[ -n "$before" ]]; then
  earlier=build/bench-before
  rm -rf "$earlier/src" "$earlier/results"
  mkdir -p "$earlier/src" "$earlier/results"
  git archive "$before" | tar -x -C "$earlier/src"
  build "$earlier/src" "$earlier/build"
fi

unset KOVRTC_TRACE  # no trace sink: traces cost only what the module spends on them
echo "machine: $(nproc) cores; figures are medians of $repetitions repetitions"
for program in build/bench/bench/*_bench; do
  name="$(basename "$program")"
  [[ -z "$only" || "$name" == *"$only"* ]] || continue
  if [[ -n "$before" && -x "$earlier/build/bench/$name" ]]; then
    echo "running $name of $before"
    run "$earlier/build/bench/$name" "$earlier/results"
  fi
  echo "running $name"
  run "$program" "$results"
done
report=(python3 scripts/bench_report.py)
[[ -n "${MARKDOWN:-}" ]] && report+=(--markdown)
report+=("$results"/*.json)
if [[ -n "$before" ]]; then
  shopt -s nullglob
  earlier_results=("$earlier"/results/*.json)
  [[ ${#earlier_results[@]} -gt 0 ]] && report+=(--before "${earlier_results[@]}")
fi
"${report[@]}"
