#!/usr/bin/env bash
# Keys typed in a burst reach the login screen whole (tmux, 80x25): a burst
# of 90 characters sent at once into the name field while the login program
# is busy (held inside a history append by a helper that holds the history
# lock) and 70 Backspaces sent at once while it is idle. The queue holds 50
# messages: the keyboard thread waits for room instead of dropping keys.
# Every wait is bounded: the pane or the trace is polled until the text
# appears or the deadline passes.
set -euo pipefail
bin="$1"
src="$2"
name=burst
source "$(dirname "$0")/tmux_lib.sh"

# The 60 cells of the name field (row 10 from column 10).
field() {
  local line
  line="$(pane | sed -n '11p')"
  printf '%s' "${line:10:60}"
}
wait_field() {  # the 60 cells expected
  local deadline=$((SECONDS + 20))
  until [[ "$(field)" == "$1" ]]; do
    ((SECONDS < deadline)) || fail "the name field shows [$(field)], not [$1]"
    sleep 0.05
  done
}
# Keys the login program has read, as its keyboard trace counts them.
keys_read() { grep -c 'KbdCharIn: character key' "$trace" || true; }
wait_keys_read() {  # count
  local deadline=$((SECONDS + 20))
  until (($(keys_read) >= $1)); do
    ((SECONDS < deadline)) || fail "the login program read $(keys_read) keys, not $1"
    sleep 0.05
  done
}
padded() { printf '%-60s' "$1"; }

# The demo machine laid out in a folder of its own, with the built programs.
mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
bash "$src/scripts/demo.sh" "$work/build" </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; exit 1; }
machine="$work/build/demo-machine"
[ -x "$machine/C/KORVID/AVELIN.EXE" ] || { cat "$work/demo.log"; echo "FAIL: no AVELIN.EXE on the machine"; exit 1; }
[ -x "$bin/hold_history" ] || { echo "FAIL: hold_history is not built"; exit 1; }
trace="$work/trace.log"

# boot's process id names the machine's namespace (demo-machine-<pid>).
tm new-session -d -s main -x 80 -y 25 \
  "sh -c 'echo \$\$ >$work/boot.pid; exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color OS2_TRACE=kbd OS2_TRACE_TO=$trace $bin/boot --stop-delay=500 $machine'; echo BOOT-EXIT=\$?; exec sleep 600"

wait_for "OS/2 - Korvid"
wait_for "Benutzer:"
wait_cursor 10 10
on_machine() { env OS2_DRIVES="C=$machine/C" OS2_BOOTDRIVE=C OS2_MACHINE="demo-machine-$(cat "$work/boot.pid")" "$@"; }

# A wrong password: the message box, and after it the history append, which
# waits for the lock the helper holds. The focus is back in the name field.
coproc HOLD { on_machine "$bin/hold_history"; }
read -r -t 20 said <&"${HOLD[0]}" || fail "the helper did not take the history lock"
[[ "$said" == "gehalten" ]] || fail "the helper said [$said]"
tm send-keys -t main -l "Anna"
wait_field "$(padded Anna)"
tm send-keys -t main Enter
wait_for "falsches Paßwort angegeben!"
tm send-keys -t main Enter
wait_gone "falsches Paßwort angegeben!"

# The burst, while the program waits for the lock: it reads keys until the
# queue is full and one more, then its keyboard thread waits for room.
burst=""
for i in $(seq -w 0 29); do burst+="$i-"; done
before=$(keys_read)
tm send-keys -t main -l "$burst"
wait_keys_read $((before + 51))
exec {HOLD[1]}>&-
wait "$HOLD_PID" || fail "the helper did not let go of the lock"

# All 94 characters: the first 60 from Home, the last 40 from End.
text="Anna$burst"
tm send-keys -t main Home
wait_field "${text:0:60}"
tm send-keys -t main End
wait_field "$(padded "${text:54:40}")"

# 70 Backspaces at once, while idle: 24 characters are left.
keys=()
for _ in $(seq 70); do keys+=(BSpace); done
tm send-keys -t main "${keys[@]}"
tm send-keys -t main Home
wait_field "$(padded "${text:0:24}")"

tm send-keys -t main F10
wait_for "Systemabschluß beendet..."
wait_for "BOOT-EXIT=0" 30
echo "ok"
