#!/usr/bin/env bash
# Builds and runs the whole test suite, plain, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake --workflow --preset default
cmake --workflow --preset asan
cmake --workflow --preset tsan
