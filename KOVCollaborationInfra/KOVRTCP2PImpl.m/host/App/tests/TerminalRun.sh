#!/usr/bin/env bash
# A person's run of kovrtc-host at a terminal: under tmux, commands are typed with line
# editing (a mistyped command mended with the arrow keys, a line called back from the history
# and changed), and the screen and the event log are read back. Every wait is bounded; the
# tmux server and the directory are removed however the test ends.
# Usage: TerminalRun.sh KOVRTC-HOST
set -euo pipefail
host=$1
command -v tmux >/dev/null || { echo "SKIPPED: tmux is not installed (scripts/ensure-deps.sh installs it)"; exit 77; }

dir=$(mktemp -d /tmp/kovrtc-host-terminal-XXXXXX)
socket=kovrtc-host-test-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

screen() { tmux_ capture-pane -p -J -t run; }
# Waits up to 10 s for the screen to hold the text $1.
wait_for() {
  for _ in $(seq 100); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "the screen never showed: $1"
  echo "--- screen:"
  screen
  exit 1
}
# Waits up to 10 s for the screen to hold $2 lines starting with the text $1.
wait_lines() {
  for _ in $(seq 100); do
    if [ "$(screen | grep -cF -- "$1" || true)" -ge "$2" ]; then return 0; fi
    sleep 0.1
  done
  echo "the screen never showed $2 lines with: $1"
  screen
  exit 1
}
# Waits for prompt number $1: a command finished, its events printed, a new prompt shown.
wait_prompts() { wait_lines 'kovrtc> ' "$1"; }

unset KOVRTC_TRACE KOVRTC_PREFERENCES_DIR KOVRTC_PLUGIN
# The shell in the pane writes the program's exit status to a file: tmux itself may keep the
# finished program unreaped for a while.
tmux_ new-session -d -s run -x 120 -y 50 \
  "LANG=C.UTF-8 '$host' --prefs '$dir/prefs' --events '$dir/events.jsonl'; echo \$? > '$dir/status'"
tmux_ set-option -t run remain-on-exit on
wait_for "type help for the commands"
wait_prompts 1

tmux_ send-keys -t run 'login' Enter
wait_for 'event Login session=1 (int 0 (the local peer is up)'
wait_prompts 2

# "add-grup friends", mended: ten steps left to just after "add-gr", then the missing "o".
tmux_ send-keys -t run 'add-grup friends'
tmux_ send-keys -t run Left Left Left Left Left Left Left Left Left Left 'o' Enter
wait_for 'AddPrivateGroupInBuddyList -> 0x00000000 (S_OK)'
wait_prompts 3

# The same line back from the history, its last word rubbed out and another typed, quoted
# as in a shell for its space.
tmux_ send-keys -t run Up
wait_lines 'kovrtc> add-group friends' 2
tmux_ send-keys -t run BSpace BSpace BSpace BSpace BSpace BSpace BSpace "'famille été'" Enter
wait_for 'string "famille été"'
wait_prompts 4

tmux_ send-keys -t run 'frob' Enter
wait_for "kovrtc-host: unknown command 'frob' (help lists them)"
wait_prompts 5

tmux_ send-keys -t run C-d
for _ in $(seq 100); do
  [ -s "$dir/status" ] && break
  sleep 0.1
done
status=$(cat "$dir/status" 2>/dev/null || echo "none: the program did not end")
echo "--- the screen at the end:"
screen | sed -e '/^$/d'

fail=0
[ "$status" = 1 ] || { echo "exit status $status, expected 1 (one rejected line)"; fail=1; }
# The log saw the two groups exactly as the edited lines named them.
for group in '"friends"' '"famille été"'; do
  grep -q "\"event\":\"BuddyListGroup\".*\"value\":$group" "$dir/events.jsonl" ||
    { echo "no BuddyListGroup for $group in the log"; fail=1; }
done
grep -q '"type":"rejected".*"command":"frob"' "$dir/events.jsonl" ||
  { echo "the rejected line is not in the log"; fail=1; }
exit $fail
