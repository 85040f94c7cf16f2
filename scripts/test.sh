#!/usr/bin/env bash
# Builds and runs the whole test suite, plain and under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake --workflow --preset default
cmake --workflow --preset asan
