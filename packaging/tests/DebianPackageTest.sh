#!/usr/bin/env bash
# The Debian package as a person installs it: cpack -G DEB from the build tree, then, in a
# throw-away root, dpkg -i and apt-get -f install, the installed kovrtc-host --version, its
# man page and completion, a program built against the SDK with find_package, the installed
# unit checked by systemd-analyze, two installed kovrtc-host processes talking over
# 127.0.0.1, and dpkg -r, after which nothing of the package is left.
#
# The throw-away root is this machine's own, seen through a private mount namespace in which
# /usr, /etc and /var are overlays whose changes live in a temporary directory, and a private
# network namespace with only its loopback: nothing the test does reaches the machine's real
# /usr, its package database or its network, and all of it is gone when the test ends. That
# needs root (CI has it); elsewhere the test is skipped with the reason.
#
#   DebianPackageTest.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
if [ "${1:-}" = --inside ]; then inside=1; shift; else inside=0; fi
build=$1 source=$2 version=$3

if [ $inside -eq 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package in a throw-away root needs root (mount namespaces)"
    exit 77
  fi
  work=$(mktemp -d /tmp/kovrtc-package-test-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  if ! cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
  fi
  unshare --mount --net --propagation private \
    bash "$0" --inside "$build" "$source" "$version" "$work"
  exit $?
fi

work=$4
fail() {
  echo "FAIL: $*"
  exit 1
}
# /usr as it is, to tell the package's own directories from those that were there before.
mkdir -p "$work/usr-before"
mount --bind -o ro /usr "$work/usr-before"
for tree in usr etc var; do
  mkdir -p "$work/$tree-changes" "$work/$tree-work"
  mount -t overlay overlay \
    -o "lowerdir=/$tree,upperdir=$work/$tree-changes,workdir=$work/$tree-work" "/$tree"
done
ip link set lo up
export DEBIAN_FRONTEND=noninteractive
deb=$(echo "$work"/package/kovrtc_*.deb)
[ -f "$deb" ] || fail "cpack made no kovrtc package in $work/package"
echo "== $(dpkg-deb -f "$deb" Package Version Depends | tr '\n' ' ')"
dpkg-deb -f "$deb" Depends | grep -q 'libssl3' || fail "Depends computed by dpkg-shlibdeps names no libssl3"

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || true  # a missing dependency is apt-get's to bring
apt-get -f install -y >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "apt-get -f install"; }
dpkg-query -W -f='${Status}\n' kovrtc | grep -q "install ok installed" ||
  { cat "$work/dpkg.log"; fail "kovrtc is not installed"; }
dpkg -L kovrtc >"$work/files"

# The installed programs, as a person runs them.
[ "$(command -v kovrtc-host)" = /usr/bin/kovrtc-host ] || fail "kovrtc-host is not /usr/bin's"
[ "$(kovrtc-host --version)" = "kovrtc-host $version" ] || fail "kovrtc-host --version: $(kovrtc-host --version)"
grep -q '^\.TH KOVRTC-HOST "1"' /usr/share/man/man1/kovrtc-host.1* || fail "no man page"
grep -qF -- '\-\-dht\-record\-lifetime' /usr/share/man/man1/kovrtc-host.1* || fail "the man page lacks an option"
completed=$(bash -c 'source /usr/share/bash-completion/completions/kovrtc-host
  COMP_WORDS=(kovrtc-host --dht-n); COMP_CWORD=1; _kovrtc_host; echo "${COMPREPLY[*]}"')
[ "$completed" = "--dht-network --dht-node" ] || fail "completion of --dht-n: '$completed'"

# The unit as installed.
systemd-analyze verify "$(command -v man >/dev/null && echo --man=yes || echo --man=no)" \
  /usr/lib/systemd/system/kovrtc-dht-node.service || fail "systemd-analyze verify"

# Another host builds against the SDK.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(KOVRTCHostSDK 0.1 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE KOVRTC::KOVFoundation KOVRTC::KOVObjectModeler)
target_compile_definitions(consumer PRIVATE PLUGIN="${KOVRTCHostSDK_PLUGIN}")
CMAKE
cat >"$work/consumer/main.cpp" <<'CPP'
#include <dlfcn.h>
#include <cstdio>
#include "KOVComponentDictionary.h"
#include "KOVUnicodeString.h"
int main() {
  const KOVUnicodeString text("d\xC3\xB6ra");
  if (!dlopen(PLUGIN, RTLD_NOW)) return std::printf("dlopen: %s\n", dlerror()), 1;
  const bool found = KOVSysTSComponentDictionary::Find("KOVRTCClientP2PImpl", "CreateInterface");
  std::printf("%s %d %s\n", text.ConvertToChar(), text.GetLengthInChar(), found ? "found" : "none");
  return found ? 0 : 1;
}
CPP
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer/build" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "a program using find_package(KOVRTCHostSDK) did not build"; }
said=$("$work/consumer/build/consumer") || fail "the SDK program: $said"
[ "$said" = "döra 4 found" ] || fail "the SDK program said '$said'"

# Two installed kovrtc-host processes: bob sends alice a message.
cd "$work"
mkfifo alice.in bob.in
kovrtc-host --user alice --prefs alice --listen 127.0.0.1:7001 --no-discovery <alice.in >alice.out 2>&1 &
alice=$!
kovrtc-host --user bob --prefs bob --listen 127.0.0.1:7002 --peer 127.0.0.1:7001 --no-discovery <bob.in >bob.out 2>&1 &
bob=$!
exec 3>alice.in 4>bob.in
trap 'kill $alice $bob 2>/dev/null || true' EXIT
await() {  # await FILE TEXT: up to 30 s
  for _ in $(seq 300); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  cat alice.out bob.out
  fail "no '$2' in $1"
}
printf 'add-group friends\nadd-users friends bob\nlogin\n' >&3
await alice.out "listening on 127.0.0.1:7001"
printf 'watch friends alice\nlogin\n' >&4
await bob.out 'user list [{id "alice", status 0 Available'
printf "send alice 'Hi alice, from the package'\n" >&4
await alice.out 'ts-string "Hi alice, from the package"'
exec 3>&- 4>&-
wait $alice || fail "alice ended with $?"
wait $bob || fail "bob ended with $?"
grep -q "^plug-in /usr/lib/kovrtc/libKOVRTCP2PImpl.so.0, session 1$" alice.out ||
  fail "alice did not load the installed plug-in: $(head -1 alice.out)"

# Removed: nothing of the package is left.
dpkg -r kovrtc >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r kovrtc"; }
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A directory that was there before stays; one the package made goes with it.
    case $path in /usr/*) [ -d "$work/usr-before/${path#/usr/}" ] || fail "$path is left after dpkg -r" ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after dpkg -r"
  fi
done <"$work/files"
left=$(find "$work/usr-changes" -not -type d -not -type c)  # c: the overlay's deletions
[ -z "$left" ] || fail "left under /usr after dpkg -r: $left"
echo "passed: installed, used and removed without a trace"
