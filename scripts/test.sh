#!/usr/bin/env bash
# Builds and runs the whole test suite under each preset: plain, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, and under ThreadSanitizer. A build is shown
# only when it fails, a test run only when a test fails; the end is each preset's test
# summary. Exit status 0 when every preset built and passed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh || exit 1

summaries=()
failed=0
# Builds and tests one preset, keeping its summary line for the end.
run() {
  local preset=$1 log
  log=$(mktemp)
  echo "== $preset: building"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log"
    summaries+=("$preset: the build failed (its output is above)")
    failed=1
  else
    echo "== $preset: testing"
    if ! ctest --preset "$preset" >"$log" 2>&1; then
      # What failed, with its output; not the lines of the tests that passed.
      grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ *Start +[0-9]+:' "$log"
      failed=1
    fi
    local summary
    summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -1)
    summaries+=("$preset: ${summary:-no test summary: see the test output above}")
    while IFS= read -r name; do summaries+=("  failed: $name"); done < <(
      sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+//')
  fi
  rm -f "$log"
}

run default
run asan
run tsan

echo "== summary"
printf '%s\n' "${summaries[@]}"
exit $failed
