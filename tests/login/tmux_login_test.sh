#!/usr/bin/env bash
# The demo machine booted in a real terminal (tmux, 80x25): log in as the
# user with a password, see the user's desktop, log off, see the login
# screen again with an empty password field, shut the machine down.
# Every wait is bounded: the pane is polled until the text appears or the
# deadline passes.
set -euo pipefail
bin="$1"
src="$2"
name=login
source "$(dirname "$0")/tmux_lib.sh"


# The demo machine laid out in a folder of its own, with the built programs.
mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
bash "$src/scripts/demo.sh" "$work/build" </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; exit 1; }
machine="$work/build/demo-machine"
[ -x "$machine/C/KORVID/AVELIN.EXE" ] || { cat "$work/demo.log"; echo "FAIL: no AVELIN.EXE on the machine"; exit 1; }

tm new-session -d -s main -x 80 -y 25 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color $bin/boot --stop-delay=500 $machine; echo BOOT-EXIT=\$?; exec sleep 600"

wait_for "OS/2 - Korvid"
wait_for "Benutzer:"
wait_cursor 10 10
tm send-keys -t main -l "Anna"
wait_for "│         Anna"
tm send-keys -t main Tab
wait_cursor 10 13
tm send-keys -t main -l "geheim"
wait_for "******"
tm send-keys -t main Enter

# The desktop of the user's own profile; "Abmelden" ends the desktop's menu.
wait_for "Arbeitsoberfläche_Anna" 60
tm send-keys -t main Space
tm send-keys -t main S-F10
wait_for "Abmelden"
tm send-keys -t main Up
tm send-keys -t main Enter

# The login screen again, whole: the name kept, the password field empty.
wait_for "OS/2 - Korvid"
wait_for "F10=<Systemabschluß>"
[[ "$(row 10)" == "│         Anna"* ]] || fail "the user name is not kept"
password="$(row 13)"
[[ "${password:0:70}" == "│                                                                     " ]] ||
  fail "the password field is not empty: [$password]"

# The keyboard is the login screen's again (the focus stayed in the password field).
tm send-keys -t main -l "z"
wait_for "│         *   " 10
tm send-keys -t main F10
wait_for "Systemabschluß beendet..."
wait_for "BOOT-EXIT=0" 30
echo "ok"
