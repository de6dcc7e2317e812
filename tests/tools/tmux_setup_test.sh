#!/usr/bin/env bash
# A person installs and removes the system with its installer, in a real
# terminal (tmux, 80x25), on the machine make demo-bare boots: a machine
# with only the platform's parts and the installation source as drive A:.
# The desktop's "ZELLSETUP" installs with Avelin; after a reboot the login
# screen comes, Root's desktop opens the book once (the start-up command
# file, which is gone then), a user is made from the template; after a
# reboot that user logs in and removes the system from the desktop; after a
# reboot the desktop comes without the login screen and the files the
# removal left are gone. Every wait is bounded.
set -euo pipefail
bin="$1"
src="$2"
name=setup
source "$(dirname "$0")/../login/tmux_lib.sh"
unset OS2_MACHINE OS2_DRIVES OS2_BOOTDRIVE KV_CARD_PIPE
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
machine=$work/build/demo-bare-machine
C=$machine/C

# One boot of the machine (made at the first), in a session of its own.
boot_machine() {
  tm kill-session -t main 2>/dev/null || true
  tm new-session -d -s main -x 80 -y 25 \
    "env TERM=tmux-256color XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR bash $src/scripts/demo.sh --bare $work/build; echo DEMO-EXIT=\$?; exec sleep 600"
}
keys() { tm send-keys -t main "$@"; }
text() { tm send-keys -t main -l "$1"; }
desktop_menu() {
  keys Space
  keys S-F10
  wait_for "Abmelden"
}
shut_down_from_desktop() {
  desktop_menu
  keys Up Up Up Enter  # Systemabschluß, above Sperren and Abmelden
  wait_for "Soll das System heruntergefahren werden?"
  keys Enter
  wait_for "DEMO-EXIT=0" 30
}
installer() {  # from the desktop's shadow
  text "Z"
  keys Enter
  wait_for "Korvid Installationsprogramm"
  wait_for "Installieren  Hilfe"
}

# ---- a machine without the system: its desktop, the installer ----
boot_machine
wait_for "ZELLSETUP" 60
wait_for "Umschalt+F10=Menü"
if pane | grep -qF "Benutzer"; then fail "a users folder before the installation"; fi
installer
keys F10
text "i"
text "i"
wait_for "Avelin mit installieren"
keys Tab Space  # the check box
wait_for "[x] Avelin mit installieren"
keys Tab Space  # OK
wait_for "Pfad-Einstellungen"
text 'C:\OS2\DLL'
keys Tab
text 'C:\OS2\HELP'
keys Enter
wait_for "Folgende Änderungen werden in CONFIG.SYS vorgenommen:"
wait_for "PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE"
keys Enter
wait_for "Installation von Korvid ist abgeschlossen!" 30
keys Enter
keys M-F4
wait_gone "Korvid Installationsprogramm"
shut_down_from_desktop
[ -f "$C/KORVID/AVELIN.EXE" ] && [ -f "$C/OS2/DLL/KORVID.DLL" ] && [ -f "$C/KORVID/InstUtil.Cmd" ] ||
  fail "the installation left: $(ls -R "$C/KORVID" "$C/OS2/DLL")"

# ---- the login screen; Root's desktop opens the book once; a user from the template ----
boot_machine
wait_for "Paßwort oder Magnetkarte:" 60
text "Root"
keys Enter
wait_for "Korvid - Das Buch zum System" 30
keys Escape
wait_gone "Das Buch zum System"
wait_for "Benutzer"
[ ! -e "$C/KORVID/InstUtil.Cmd" ] || fail "the start-up command file is still there"
# The templates folder: its first letter, once or twice (the order of the
# desktop's objects may change; Systemstart begins with S too).
for try in 1 2; do
  keys Home
  for ((i = 0; i < try; i++)); do text "S"; done
  keys Enter
  wait_for "Umschalt+F10=Menü"
  deadline=$((SECONDS + 10))
  until pane | grep -qE "═ (Schablonen|Systemstart) ═"; do ((SECONDS < deadline)) || fail "no folder opened"; sleep 0.05; done
  pane | grep -qF "═ Schablonen ═" && break
  keys M-F4
  wait_gone "═ Systemstart ═"
done
wait_for "Bn Benutzer"
keys S-F10
wait_for "Neu erstellen..."
text "n"
wait_for "Benutzer - Neu erstellen"
text "Lena"
keys Tab
text 'C:\KORVID\Benutzer'
keys Enter
wait_gone "Benutzer - Neu erstellen"
[ -d "$C/KORVID/Benutzer/Lena" ] || fail "no user Lena: $(ls "$C/KORVID/Benutzer")"
keys M-F4
wait_gone "═ Schablonen ═"
desktop_menu
keys Up Enter  # Abmelden
wait_for "F10=<Systemabschluß>"
keys F10
wait_for "DEMO-EXIT=0" 30

# ---- Lena logs in and removes the system from her desktop ----
boot_machine
wait_for "Paßwort oder Magnetkarte:" 60
text "Lena"
keys Enter
wait_for "Arbeitsoberfläche_Lena" 30
wait_for "ZELLSETUP"
installer
keys F10
text "i"
text "d"
wait_for "muß die WPS kurzzeitig"
keys Enter
wait_for "wieder deinstalliert!" 60
keys Enter
keys M-F4
# The desktop went with the removal: the login screen is back.
wait_for "F10=<Systemabschluß>" 30
keys F10
wait_for "DEMO-EXIT=0" 30
tr -d '\r' <"$C/CONFIG.SYS" | grep -qx 'PROTSHELL=C:\\OS2\\PMSHELL.EXE' || fail "CONFIG.SYS not undone: $(cat "$C/CONFIG.SYS")"

# ---- the machine without the system: no login screen; nothing left ----
boot_machine
wait_for "Umschalt+F10=Menü" 60
if pane | grep -qF "Paßwort oder Magnetkarte:"; then fail "the login screen after the removal"; fi
left=$(cd "$C/KORVID" && ls | grep -v '^Benutzer$' || true)
[ -z "$left" ] || fail "the removal left in C:\\KORVID: $left"
[ ! -e "$C/OS2/DLL/KORVID.DLL" ] || fail "KORVID.DLL is still there"
[ -d "$C/KORVID/Benutzer/Lena" ] || fail "the removal took the users"
[ ! -e "$C/Arbeitsoberfläche/Schablonen/Benutzer" ] || fail "the user template is still there"
shut_down_from_desktop
for p in /proc/[0-9]*; do
  exe=$(readlink "$p/exe" 2>/dev/null) || continue
  [[ "$exe" == "$machine/"* ]] && fail "a process of the machine is left: ${p#/proc/} $exe"
done
echo "ok"
