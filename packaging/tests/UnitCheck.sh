#!/usr/bin/env bash
# kovrtc-dht-node.service as systemd reads it: systemd-analyze verify finds no fault in it
# (its ExecStart here is the build tree's kovrtc-host), and its sandbox keeps the exposure
# that systemd-analyze security rates low (at most 2.0 of 10).
#   UnitCheck.sh UNIT
set -euo pipefail
unit=$1
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze (Debian's systemd)"; exit 77; }
systemd-analyze verify --man=no "$unit"
systemd-analyze security --offline=yes --threshold=20 "$unit" | tail -1
for setting in Type=notify DynamicUser=yes StateDirectory= Restart=on-failure \
  ProtectSystem=strict NoNewPrivileges=yes 'CapabilityBoundingSet=$' EnvironmentFile=; do
  grep -qE "^$setting" "$unit" || { echo "FAIL: $unit has no $setting"; exit 1; }
done
echo "passed"
