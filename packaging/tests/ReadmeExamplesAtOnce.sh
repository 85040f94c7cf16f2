#!/usr/bin/env bash
# The README's two-terminal and three-terminal examples, typed as written and all started at
# the same moment, on a build directory that does not exist yet: scripts/run-host.sh
# configures once and builds under its lock, so every one of the five starts, and each
# example then goes as the README tells (a message each way and a status; the DHT bringing
# alice and bob together). Each example runs in a network namespace of its own, so that its
# fixed ports (7001, 7002, 4222) are its own and nothing leaves the namespace; that needs
# root (CI has it), elsewhere the test is skipped with the reason.
#   ReadmeExamplesAtOnce.sh SOURCE_DIR
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  example=$2 source=$3 directory=$4
  cd "$directory"
  ip link set lo up
  run=$source/scripts/run-host.sh
  pids=()
  trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
  fail() {
    echo "FAIL ($example): $*"
    tail -n 30 ./*.out
    exit 1
  }
  await() {  # await FILE TEXT: the build included, up to 10 minutes
    for _ in $(seq 6000); do
      grep -qF -- "$2" "$1" 2>/dev/null && return 0
      grep -q "run-host.sh: the build failed" "$1" 2>/dev/null && fail "$1: the build failed"
      sleep 0.1
    done
    fail "no '$2' in $1"
  }
  mkfifo alice.in bob.in
  if [ "$example" = two ]; then
    $run --user alice --prefs alice --listen 127.0.0.1:7001 --peer 127.0.0.1:7002 --no-discovery <alice.in >alice.out 2>&1 &
    pids+=($!)
    $run --user bob --prefs bob --listen 127.0.0.1:7002 --peer 127.0.0.1:7001 --no-discovery <bob.in >bob.out 2>&1 &
    pids+=($!)
    exec 3>alice.in 4>bob.in
    await alice.out "listens on 127.0.0.1:7001 from login on; dials 127.0.0.1:7002"
    await bob.out "listens on 127.0.0.1:7002 from login on; dials 127.0.0.1:7001"
    printf 'login\nadd-group friends\nadd-users friends bob\n' >&3
    printf 'login\nadd-group friends\nadd-users friends alice\n' >&4
    # alice comes online before or after bob adds her: her status is in the added user, or in
    # the change that follows.
    await bob.out '{id "alice", status 0 Available'
    printf "send alice 'Hi alice, lunch?'\n" >&4
    await alice.out 'event InstantMessageReceived session=1 (ts-string "bob", ts-string "bob", ts-string "Hi alice, lunch?"'
    printf "send bob 'Yes, at noon'\nstatus away 'at lunch'\n" >&3
    await bob.out 'ts-string "Yes, at noon"'
    await bob.out 'event UserStatusChanged session=1 (user list [{id "alice", status 1 Away, description "at lunch"}])'
  else
    $run --dht-node --listen 127.0.0.1:4222 >node.out 2>&1 &
    node=$!
    pids+=($node)
    $run --user alice --prefs alice --listen 127.0.0.1:7001 --no-discovery --dht-bootstrap 127.0.0.1:4222 <alice.in >alice.out 2>&1 &
    pids+=($!)
    $run --user bob --prefs bob --listen 127.0.0.1:7002 --no-discovery --dht-bootstrap 127.0.0.1:4222 <bob.in >bob.out 2>&1 &
    pids+=($!)
    exec 3>alice.in 4>bob.in
    await node.out "dht node on 127.0.0.1:4222"
    await alice.out "DHT: joins through 127.0.0.1:4222 from login on"
    await bob.out "DHT: joins through 127.0.0.1:4222 from login on"
    printf 'login\nadd-group friends\nadd-users friends bob\n' >&3
    await alice.out "DHT: follows bob"
    printf "watch team alice\nlogin\nstatus away 'at lunch'\n" >&4
    await alice.out 'event UserStatusChanged session=1 (user list [{id "bob", status 1 Away, description "at lunch"}])'
  fi
  exec 3>&- 4>&-
  for pid in "${pids[@]:${#pids[@]}-2}"; do wait "$pid" || fail "a kovrtc-host ended with $?"; done
  if [ "$example" = three ]; then
    kill -TERM "$node"
    wait "$node" || fail "the DHT node ended with $?"
  fi
  pids=()
  echo "passed: the $example-terminal example"
  exit 0
fi

source=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the examples' fixed ports need network namespaces of their own, which needs root"
  exit 77
fi
work=$(mktemp -d /tmp/kovrtc-readme-examples-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A build directory of its own, configured by whichever of the five comes first.
export KOVRTC_RUN_BUILD_DIR=$work/build
mkdir "$work/two" "$work/three"
unshare --net bash "$0" --inside two "$source" "$work/two" &
two=$!
unshare --net bash "$0" --inside three "$source" "$work/three" &
three=$!
status=0
wait $two || status=1
wait $three || status=1
exit $status
