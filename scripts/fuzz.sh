#!/usr/bin/env bash
# Runs every libFuzzer target for a while (default 60 s each), starting from its committed
# seed corpus; new inputs go to fuzz-out/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/ensure-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=fuzz/corpus/${name%_fuzz}
  mkdir -p "fuzz-out/$name"
  echo "== $name for ${seconds}s"
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" "fuzz-out/$name" "$corpus"
done
