#!/usr/bin/env bash
# A person on the demo machine, in a real terminal (tmux, 80x25): the
# machine is laid out as make demo-reset lays it out and booted. Anna logs
# in and sees her desktop, opens the users folder and Karla's object, types
# a wrong password and then the right one, and gets Karla's desktop; its
# menu's "Stammarbeitsoberfläche" brings up the root desktop; "Abmelden"
# brings back the login screen, F10 shuts the machine down, and none of its
# processes is left. Karla's history has the switch. Every wait is bounded.
set -euo pipefail
bin="$1"
src="$2"
name=desktop
source "$(dirname "$0")/../login/tmux_lib.sh"
unset OS2_MACHINE OS2_DRIVES OS2_BOOTDRIVE KV_CARD_PIPE
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
bash "$src/scripts/demo.sh" --reset "$work/build" </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; exit 1; }
machine=$work/build/demo-machine

# The title row of the desktop shown now, without its blanks.
title() { row 0 | sed 's/^ *//; s/ *$//'; }
wait_title() {  # title
  local deadline=$((SECONDS + 30))
  until [[ "$(title)" == "$1" ]]; do
    ((SECONDS < deadline)) || fail "the desktop \"$1\" did not come up"
    sleep 0.05
  done
}
# The desktop's own menu: the object under the cursor is unselected first.
desktop_menu() {
  tm send-keys -t main Space
  tm send-keys -t main S-F10
  wait_for "Abmelden"
}
# The processes that run a program of the machine's drives.
machine_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [[ "$exe" == "$machine/"* ]] && echo "${p#/proc/} $exe"
  done
  return 0
}

tm new-session -d -s main -x 80 -y 25 \
  "env TERM=tmux-256color XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR $bin/boot --stop-delay=300 $machine; echo BOOT-EXIT=\$?; exec sleep 600"
wait_for "Paßwort oder Magnetkarte:"

# Anna logs in: her desktop, with the users folder on it.
tm send-keys -t main -l "Anna"
tm send-keys -t main Tab
tm send-keys -t main -l "geheim"
tm send-keys -t main Enter
wait_title "Arbeitsoberfläche_Anna"
wait_for "Benutzer"

# The users folder (its first letter leads to it): Karla is below Anna.
tm send-keys -t main -l "B"
tm send-keys -t main Enter
wait_for "Bn Karla"
tm send-keys -t main Down
tm send-keys -t main Enter
wait_for "Paßwort oder Magnetkarte:"

# A wrong password is refused, and Anna's desktop stays.
tm send-keys -t main -l "0815"
tm send-keys -t main Enter
wait_for "Falsches Paßwort!"
tm send-keys -t main Enter
wait_gone "Falsches Paßwort!"
[[ "$(title)" == "Arbeitsoberfläche_Anna" ]] || fail "a wrong password switched the desktop"

# The right one: the wrong try is told, then Karla's desktop comes up.
tm send-keys -t main Enter
wait_for "Paßwort oder Magnetkarte:"
tm send-keys -t main -l "4711"
tm send-keys -t main Enter
wait_for "1 fehlerhafte Paßworteingabe(n)!"
tm send-keys -t main Enter
wait_title "Arbeitsoberfläche_Karla"
wait_for "Programme"
wait_for "Benutzer"

# Her desktop leads back to the root desktop.
desktop_menu
wait_for "Stammarbeitsoberfläche"
tm send-keys -t main Enter
wait_title "Arbeitsoberfläche"
desktop_menu
if pane | grep -qF "Stammarbeitsoberfläche"; then fail "the root desktop offers itself"; fi

# "Abmelden" is the last entry: the login screen again, then the shutdown.
tm send-keys -t main Up
tm send-keys -t main Enter
wait_for "F10=<Systemabschluß>" 30
wait_gone "Umschalt+F10=Menü"
tm send-keys -t main F10
wait_for "BOOT-EXIT=0" 30
left=$(machine_processes)
[ -z "$left" ] || fail "processes of the machine are left: $left"

history=$(OS2_DRIVES="C=$machine/C" "$bin/eatool" dump 'C:\KORVID\Benutzer\Karla' .HISTORY)
grep -qF "Profil umgeschaltet" <<<"$history" || fail "Karla's history lacks the switch: $history"
echo "ok"
