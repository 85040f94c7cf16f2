#!/usr/bin/env bash
# Builds the project and runs the host application, which loads the plug-in and drives it.
# Arguments go to kovrtc-host (try --help); without any it runs the scripted demo session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kovrtc-host KOVRTCP2PImpl >/dev/null
host=build/default/KOVCollaborationInfra/KOVRTCP2PImpl.m/host/App/kovrtc-host
if [ $# -eq 0 ]; then set -- --demo; fi
exec "$host" "$@"
