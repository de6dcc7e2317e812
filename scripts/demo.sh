#!/usr/bin/env bash
# make demo: boots the demo machine (demo/, laid out under the build folder)
# on this terminal. The machine is laid out once, with its profiles and its
# four users, and kept between runs, so what was changed on it (the settings
# of F9, the users' profiles and histories) is there at the next boot; every
# run installs the programs of the build again. See docs/machine.md.
#
#   demo.sh [--reset] [BUILD]   --reset (make demo-reset): lay the machine out
#                               anew, without booting it
#
# What is not built yet is said and left out. Ends with 0, or 1 when the
# machine runs already (it is then neither changed nor booted again).
set -euo pipefail
reset=0
if [ "${1:-}" = "--reset" ]; then
  reset=1
  shift
fi
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
machine=$build/demo-machine
C=$machine/C
card=4711  # the card of the demo user Karla: the text of her card is her password

say() { printf '%s\n' "$*"; }

# The name of the machine booted from the folder, when it runs now.
running_machine() {
  [ -x "$bin/boot" ] && [ -d "$machine" ] && "$bin/boot" --running "$machine" 2>/dev/null
}

# A program of the build on the machine: the host binary copied to the
# drive (its RUNPATH finds libkvplatform.so in the build). Copied beside it
# and renamed over it, so a copy that a process still runs is not touched.
install_program() {  # drive C folder, build name, path below C/
  local from=$bin/$2 to=$1/$3
  if [ -f "$from" ]; then
    mkdir -p "$(dirname "$to")"
    cp "$from" "$to.neu"
    mv -f "$to.neu" "$to"
    return 0
  fi
  say "  $3: nicht gebaut ($2 fehlt in $bin)"
  return 1
}

# The tools run on the machine's drives, in a namespace of their own, with
# the environment the machine's CONFIG.SYS gives its programs (its SET
# lines and LIBPATH), so that what the classes take from the environment
# (a new user's defaults) is what they would take on the running machine.
on_machine() {  # machine folder, command...
  local config=$1/C/CONFIG.SYS
  local -a sets=()
  local line libpath=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in
      [Ss][Ee][Tt]\ *=*) sets+=("${line#* }") ;;
      LIBPATH=*) libpath=${line#LIBPATH=} ;;
    esac
  done <"$config"
  env "${sets[@]}" OS2_LIBPATH="$libpath" OS2_DRIVES="C=$1/C" OS2_BOOTDRIVE=C OS2_MACHINE="demo-setup-$$" \
    "${@:2}"
}

# The boot profiles of a new machine folder (argument), from its resource files.
make_profiles() {
  say "Profile der Maschine:"
  for pair in OS2.INI:INI.RC OS2SYS.INI:INISYS.RC; do
    prf=${pair%%:*} rc=${pair##*:}
    if [ -x "$bin/makeini" ] && on_machine "$1" "$bin/makeini" "C:\\OS2\\$prf" "C:\\OS2\\$rc"; then
      say "  C:\\OS2\\$prf aus C:\\OS2\\$rc"
    else
      : >"$1/C/OS2/$prf"
      say "  C:\\OS2\\$prf leer (makeini fehlt oder scheiterte)"
    fi
  done
}

# The classes of the user object and of the user desktop, registered in
# the machine's system profile (again at every run: a machine laid out
# before the classes were built gets them then).
register_classes() {  # machine folder
  [ -x "$bin/objtool" ] || { say "  objtool ist nicht gebaut: keine Klassen registriert."; return 1; }
  local ok=1
  for pair in Korvid:KORVID KorvidF:KORVIDF; do
    [ -f "$1/C/KORVID/${pair##*:}.DLL" ] || { ok=0; continue; }
    on_machine "$1" "$bin/objtool" register "${pair%%:*}" "${pair##*:}" || ok=0
  done
  [ "$ok" = 1 ]
}

# The users of a new machine folder (argument), made through the user
# object class as the desktop makes them: the passwords typed on each
# user's password page, Bernd's own system profile chosen on his profile page.
make_users() {
  say "Benutzer (C:\\KORVID\\Benutzer):"
  if [ "${classes_registered:-0}" != 1 ]; then
    say "  Die Klassen sind nicht gebaut: die Maschine hat keine Benutzer."
    return 0
  fi
  local users='C:\KORVID\Benutzer'
  user() { on_machine "$1" "$bin/objtool" user "$users" "${@:2}" >/dev/null; }
  user "$1" Gast </dev/null
  printf 'geheim\n' | user "$1" Anna --password-stdin
  user "$1" Bernd --private-system </dev/null
  printf '%s\n' "$card" | user "$1" Karla --password-stdin
  say "  Gast ohne Paßwort, Anna mit dem Paßwort \"geheim\", Bernd mit eigenem Systemprofil,"
  say "  Karla mit ihrer Magnetkarte $card (oder dem Paßwort \"$card\")"
}

# The programs and class libraries of the build on a machine folder (argument).
install_programs() {
  local C=$1/C
  say "Programme:"
  have_login=0
  install_program "$C" avelin KORVID/AVELIN.EXE && have_login=1
  have_shell=0
  install_program "$C" pmshell OS2/PMSHELL.EXE && have_shell=1
  install_program "$C" marlo KORVID/MARLO.EXE || true
  install_program "$C" KORVID.DLL KORVID/KORVID.DLL || true
  install_program "$C" KORVIDF.DLL KORVID/KORVIDF.DLL || true
  install_program "$C" Korvid.HLP KORVID/KORVID.HLP || true
  install_program "$C" cmd OS2/CMD.EXE || true
  install_program "$C" view OS2/VIEW.EXE || true
  install_program "$C" unpack OS2/UNPACK.EXE || true
  install_program "$C" makeini OS2/MAKEINI.EXE || true
  install_program "$C" memview KORVID/MEMVIEW.EXE || true
  install_program "$C" printf32 OS2/PRINTF32.EXE || true
  if [ -f "$bin/MAGCALLS.DLL" ]; then
    install_program "$C" MAGCALLS.DLL OS2/DLL/MAGCALLS.DLL
  else
    say "  OS2/DLL/MAGCALLS.DLL: nicht gebaut (ohne Kartenleser)"
  fi
}

# A fresh copy of demo/ with programs, profiles, classes and users. Laid
# out beside the old machine and renamed over it at the end, so a layout
# that is cut short leaves no half machine to boot.
lay_out() {
  local new=$machine.neu
  rm -rf "$new"
  mkdir -p "$new"
  cp -R "$src/demo/C" "$new/C"
  mkdir -p "$new/C/KORVID/Benutzer" "$new/C/OS2/DLL"
  install_programs "$new"
  make_profiles "$new"
  classes_registered=0
  register_classes "$new" && classes_registered=1
  make_users "$new"
  rm -rf "$machine"
  mv "$new" "$machine"
}

say "Demo-Maschine: $machine"
if name=$(running_machine); then
  say "Die Demo-Maschine läuft schon ($name): sie bleibt, wie sie ist."
  say "Erst dort mit F10 herunterfahren, dann wieder: make $([ "$reset" = 1 ] && echo demo-reset || echo demo)"
  exit 1
fi
if [ "$reset" = 1 ] || [ ! -d "$C" ]; then
  lay_out
else
  say "Die Maschine bleibt, wie sie war (Benutzer, Profile, Einstellungen von F9); neu anlegen: make demo-reset"
  install_programs "$machine"
  register_classes "$machine" || say "  Die Klassen sind nicht alle registriert (nicht gebaut)."
fi

if [ "$reset" = 1 ]; then
  say "Die Maschine ist neu angelegt. Starten mit: make demo"
  exit 0
fi
if [ "$have_login" != 1 ] || [ "$have_shell" != 1 ]; then
  say "Das Anmeldeprogramm oder die grafische Shell ist nicht gebaut: die Maschine startet nicht."
  exit 0
fi
if [ ! -x "$bin/boot" ]; then
  say "boot ist nicht gebaut: die Maschine startet nicht."
  exit 0
fi
if [ ! -t 0 ] || [ ! -t 1 ]; then
  say "Kein Terminal: die Maschine ist angelegt, aber nicht gestartet."
  say "Starten mit: $bin/boot $machine"
  exit 0
fi
say "Karlas Karte durchziehen, während die Anmeldung wartet (in einem zweiten Terminal): $bin/swipe --card $card"
say "Start: $bin/boot $machine"
status=0
"$bin/boot" "$machine" || status=$?
say "boot endete mit $status."
exit 0
