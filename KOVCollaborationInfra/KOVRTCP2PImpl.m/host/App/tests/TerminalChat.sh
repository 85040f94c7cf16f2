#!/usr/bin/env bash
# Two people typing to each other: alice and bob, each kovrtc-host at a terminal of its own
# under tmux, on the networked core over 127.0.0.1 (alice on a free port, bob dialing it).
# What arrives is read from the event logs; the screens show that an event, or an error of a
# network thread, arriving while a line is half typed prints above it and leaves the line as
# it was. Every wait is bounded;
# the tmux server, both programs and the directory go however the test ends.
# Usage: TerminalChat.sh KOVRTC-HOST
set -euo pipefail
host=$1
command -v tmux >/dev/null || { echo "SKIPPED: tmux is not installed (scripts/ensure-deps.sh installs it)"; exit 77; }

dir=$(mktemp -d /tmp/kovrtc-host-chat-XXXXXX)
socket=kovrtc-host-chat-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

screen() { tmux_ capture-pane -p -J -t "$1"; }
fail() {
  echo "$1"
  for who in alice bob; do
    echo "--- $who's screen:"
    screen "$who" 2>/dev/null || true
  done
  exit 1
}
# Waits up to 20 s until the command $2... succeeds; $1 says what was awaited.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "never: $what"
}
on_screen() { screen "$1" | grep -qF -- "$2"; }
in_log() { grep -qE -- "$2" "$dir/$1.jsonl" 2>/dev/null; }
prompts() { [ "$(screen "$1" | grep -cF 'kovrtc> ' || true)" -ge "$2" ]; }

unset KOVRTC_TRACE KOVRTC_PREFERENCES_DIR KOVRTC_PLUGIN
# Given addresses only, and no system bus to reach an avahi-daemon of the machine through.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-system-bus"
start() {  # name, more options
  local who=$1
  shift
  # The pane's shell writes the exit status to a file: tmux may keep a finished program
  # unreaped for a while.
  tmux_ new-session -d -s "$who" -x 160 -y 50 \
    "LANG=C.UTF-8 '$host' --user $who --prefs '$dir/$who' --events '$dir/$who.jsonl' $*; echo \$? > '$dir/$who.status'"
  tmux_ set-option -t "$who" remain-on-exit on
  wait_until "$who's prompt" prompts "$who" 1
}

start alice --listen 127.0.0.1:0 --no-discovery
tmux_ send-keys -t alice 'login' Enter
wait_until "alice listening" in_log alice '"what":"listening"'
port=$(grep -o '"what":"listening"[^}]*"port":"[0-9]*"' "$dir/alice.jsonl" | grep -o '[0-9]*"$' | tr -d '"')
tmux_ send-keys -t alice 'add-group friends' Enter 'add-users friends bob' Enter
wait_until "bob in alice's buddy list" in_log alice '"command":"add-users"'

start bob --listen 127.0.0.1:0 --no-discovery --peer "127.0.0.1:$port"
tmux_ send-keys -t bob "watch friends alice" Enter 'login' Enter
# alice sits at her prompt: bob's birth prints there, unasked.
wait_until "bob's birth at alice's prompt" on_screen alice \
  'event UserStatusChanged session=1 (user list [{id "bob", status 0 Available'
wait_until "alice's birth at bob's" in_log bob '"event":"UserStatusChanged".*"id":"alice".*"status":0,'

# bob is half way through a line when alice's message comes in.
tmux_ send-keys -t bob "send alice 'Bonjour"
wait_until "bob's half line" on_screen bob "kovrtc> send alice 'Bonjour"
tmux_ send-keys -t alice "send bob \$'Salut \\U0001F44B, on mange ?'" Enter
wait_until "alice's message on bob's screen" on_screen bob 'ts-string "Salut 👋, on mange ?"'
# The half-typed line is drawn again below the event, untouched, and nowhere else.
last=$(screen bob | sed -e '/^$/d' | tail -1)
[ "$last" = "kovrtc> send alice 'Bonjour" ] || fail "bob's line after the event: '$last'"
[ "$(screen bob | grep -cF "send alice 'Bonjour" || true)" = 1 ] ||
  fail "bob's half line shows more than once"
# A stranger sends bob's port garbage meanwhile: the error, which bob's network thread traces,
# prints above the half line too and leaves it as it was.
bob_port=$(grep -o '"what":"listening"[^}]*"port":"[0-9]*"' "$dir/bob.jsonl" | grep -o '[0-9]*"$' | tr -d '"')
exec 3<>"/dev/tcp/127.0.0.1/$bob_port"
printf 'GARBAGE\r\n\r\n' >&3
wait_until "the stranger's error on bob's screen" on_screen bob 'TLS handshake failed'
exec 3>&-
last=$(screen bob | sed -e '/^$/d' | tail -1)
[ "$last" = "kovrtc> send alice 'Bonjour" ] || fail "bob's line after the error: '$last'"
[ "$(screen bob | grep -cF "send alice 'Bonjour" || true)" = 1 ] ||
  fail "bob's half line shows more than once after the error"
tmux_ send-keys -t bob " alice, avec plaisir'" Enter
wait_until "bob's answer in alice's log" in_log alice \
  '"event":"InstantMessageReceived".*"value":"bob".*"value":"Bonjour alice, avec plaisir"'
in_log bob '"event":"InstantMessageReceived".*"value":"alice".*"value":"Salut 👋, on mange \?"' ||
  fail "alice's message is not in bob's log as she typed it"

# alice leaves: bob sees her go; both end with Ctrl-D.
tmux_ send-keys -t alice 'logout' Enter
wait_until "alice's absence at bob's" in_log bob '"event":"UserStatusChanged".*"id":"alice".*"status":5,'
for who in alice bob; do
  tmux_ send-keys -t "$who" C-d
  wait_until "$who ends" test -s "$dir/$who.status"
done
echo "--- the screens at the end:"
for who in alice bob; do
  echo "--- $who"
  screen "$who" | sed -e '/^$/d'
done
# bob reported the stranger's error (status 4); alice had nothing to report.
[ "$(cat "$dir/alice.status")" = 0 ] || fail "alice ended with status $(cat "$dir/alice.status")"
[ "$(cat "$dir/bob.status")" = 4 ] || fail "bob ended with status $(cat "$dir/bob.status")"
