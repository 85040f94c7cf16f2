#!/usr/bin/env bash
# Builds and runs the whole test suite under each preset: plain, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, and under ThreadSanitizer. A build is shown
# only when it fails, a test run only when a test fails; every test that did not run is
# listed with its reason. The end is each preset's test summary. Exit status 0 when every
# preset built and passed and nothing was skipped that this machine can run.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh || exit 1
# What the suite checks must not depend on the caller's settings of the host tool (a trace
# sent to standard error, say, turns off the error copy some tests are about).
unset KOVRTC_TRACE KOVRTC_PLUGIN KOVRTC_PREFERENCES_DIR

# ensure-deps.sh has made sure that every package is there (tmux among them), so the only
# reason a test may have to skip is a lack of root, which the tests that make network
# namespaces need; they say so ("... needs root"). As root (as in CI), nothing may be skipped.
[ "$(id -u)" -eq 0 ] && root=1 || root=0

summaries=()
failed=0
# Builds and tests one preset, keeping its summary line for the end.
run() {
  local preset=$1 log junit
  log=$(mktemp)
  junit=$(mktemp)
  echo "== $preset: building"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log"
    summaries+=("$preset: the build failed (its output is above)")
    failed=1
  else
    echo "== $preset: testing"
    if ! ctest --preset "$preset" --output-junit "$junit" >"$log" 2>&1; then
      # What failed, with its output; not the lines of the tests that passed.
      grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* (Passed|Skipped)|^ *Start +[0-9]+:' "$log"
      failed=1
    fi
    local summary
    summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -1)
    summaries+=("$preset: ${summary:-no test summary: see the test output above}")
    while IFS= read -r name; do summaries+=("  failed: $name"); done < <(
      sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+//')
    # ctest's list of the tests that did not run, each with what it printed as its reason.
    local -A reasons=()
    local name reason
    while IFS=$'\t' read -r name reason; do reasons[$name]=$reason; done < <(
      [ -s "$junit" ] && python3 scripts/ctest_skips.py "$junit")
    while IFS= read -r name; do
      reason=${reasons[$name]:-no reason recorded}
      if [ $root -eq 0 ] && [[ $reason == *"needs root"* ]]; then
        summaries+=("  skipped: $name: $reason")
      else
        summaries+=("  skipped, though this machine can run it: $name: $reason")
        failed=1
      fi
    done < <(sed -n '/The following tests did not run:/,/^$/p' "$log" |
      sed -nE 's/^\s+[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p')
  fi
  rm -f "$log" "$junit"
}

run default
run asan
run tsan

echo "== summary"
printf '%s\n' "${summaries[@]}"
exit $failed
