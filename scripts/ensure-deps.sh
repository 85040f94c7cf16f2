#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs what is missing when
# run as root, otherwise names it and stops.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev libcli11-dev nlohmann-json3-dev libedit-dev tmux libasio-dev libssl-dev python3
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 util-linux
  libopendht-dev libsystemd-dev help2man dpkg-dev file systemd
  libnice-dev libnatpmp-dev libminiupnpc-dev coturn miniupnpd-nftables nftables)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # avahi-daemon, dbus, coturn and miniupnpd are only ever run by the LAN and NAT tests,
  # inside network namespaces of their own: no package may start its service on this
  # machine. policy-rc.d answering 101 is Debian's way to say so to invoke-rc.d and
  # deb-systemd-invoke; it is ours only while apt runs, and one already there is left alone.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update
  apt-get install -y "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
