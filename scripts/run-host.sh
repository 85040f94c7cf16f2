#!/usr/bin/env bash
# Builds the project optimised (the release preset, in build/release: -O2 with debug
# information, assertions kept) and runs the host application, which loads the plug-in and
# drives it. Arguments go to kovrtc-host (try --help); without any it runs the guided demo.
# The build is quiet; when it fails, its output is shown. kovrtc-host runs in the caller's
# directory, so relative paths in its arguments mean what they say.
#
# Several may start at once (the README's examples in two or three terminals): the build
# directory is configured only when it has never been, and a lock on it makes the others
# wait while one configures and builds. KOVRTC_RUN_BUILD_DIR builds elsewhere (tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-deps.sh"
build=${KOVRTC_RUN_BUILD_DIR:-$root/build/release}
mkdir -p "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release -S "$root" -B "$build" >"$log" 2>&1 || {
      rm -f "$build/CMakeCache.txt"  # configured again next time
      false
    }
  fi &&
    cmake --build "$build" --target kovrtc-host KOVRTCP2PImpl >>"$log" 2>&1
} 9>"$build/.run-host.lock" || {
  cat "$log" >&2
  echo "run-host.sh: the build failed; its output is above" >&2
  exit 1
}
rm -f "$log"
trap - EXIT
host=$build/KOVCollaborationInfra/KOVRTCP2PImpl.m/host/App/kovrtc-host
if [ $# -eq 0 ]; then set -- --demo; fi
exec "$host" "$@"
