#!/usr/bin/env bash
# Builds the project and runs the host application, which loads the plug-in and drives it.
# Arguments go to kovrtc-host (try --help); without any it runs the guided demo. The build is
# quiet; when it fails, its output is shown. kovrtc-host runs in the caller's directory, so
# relative paths in its arguments mean what they say.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-deps.sh"
log=$(mktemp)
if ! (cd "$root" && cmake --preset default && cmake --build --preset default --target kovrtc-host KOVRTCP2PImpl) \
  >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run-host.sh: the build failed; its output is above" >&2
  exit 1
fi
rm -f "$log"
host=$root/build/default/KOVCollaborationInfra/KOVRTCP2PImpl.m/host/App/kovrtc-host
if [ $# -eq 0 ]; then set -- --demo; fi
exec "$host" "$@"
