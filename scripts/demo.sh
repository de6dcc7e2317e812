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
install_program() {  # build name, path below C/
  local from=$bin/$1 to=$C/$2
  if [ -f "$from" ]; then
    mkdir -p "$(dirname "$to")"
    cp "$from" "$to.neu"
    mv -f "$to.neu" "$to"
    return 0
  fi
  say "  $2: nicht gebaut ($1 fehlt in $bin)"
  return 1
}

# The tools run on the machine's drives, in a namespace of their own.
on_machine() { env OS2_DRIVES="C=$1/C" OS2_BOOTDRIVE=C OS2_MACHINE="demo-setup-$$" "${@:2}"; }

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

# The users of a new machine folder (argument).
make_users() {
  say "Benutzer (C:\\KORVID\\Benutzer):"
  if [ ! -x "$bin/mkuser" ]; then
    say "  mkuser ist noch nicht gebaut: die Maschine hat keine Benutzer."
    return 0
  fi
  # The environment a new user gets is taken from the machine's CONFIG.SYS.
  mk() { on_machine "$1" RUNWORKPLACE='C:\KORVID\Marlo.Exe' RESTARTOBJECTS=STARTUPFOLDERSONLY "$bin/mkuser" "${@:2}"; }
  mk "$1" --title=Gast 'C:\KORVID\Benutzer\Gast' </dev/null
  printf 'geheim\n' | mk "$1" --title=Anna --password-stdin 'C:\KORVID\Benutzer\Anna'
  mk "$1" --title=Bernd --private-system 'C:\KORVID\Benutzer\Bernd' </dev/null
  printf '%s\n' "$card" | mk "$1" --title=Karla --password-stdin 'C:\KORVID\Benutzer\Karla'
  say "  Gast ohne Paßwort, Anna mit dem Paßwort \"geheim\", Bernd mit eigenem Systemprofil,"
  say "  Karla mit ihrer Magnetkarte $card (oder dem Paßwort \"$card\")"
}

# A fresh copy of demo/ with profiles and users. Laid out beside the old
# machine and renamed over it at the end, so a layout that is cut short
# leaves no half machine to boot.
lay_out() {
  local new=$machine.neu
  rm -rf "$new"
  mkdir -p "$new"
  cp -R "$src/demo/C" "$new/C"
  mkdir -p "$new/C/KORVID/Benutzer" "$new/C/OS2/DLL"
  make_profiles "$new"
  make_users "$new"
  rm -rf "$machine"
  mv "$new" "$machine"
}

# Until the login program is built, the machine starts the graphical shell
# directly; once it is, CONFIG.SYS gets its own PROTSHELL line back.
choose_protshell() {  # login program's build name, or empty
  local ours fallback='PROTSHELL=C:\OS2\PMSHELL.EXE'
  ours=$(grep -a '^PROTSHELL=' "$src/demo/C/CONFIG.SYS" | tr -d '\r')
  if [ -z "$1" ]; then
    say "  KORVID/AVELIN.EXE: das Anmeldeprogramm ist noch nicht gebaut."
    say "  Die Maschine startet deshalb die grafische Shell (Platzhalter) direkt als PROTSHELL."
    sed -i 's/^PROTSHELL=.*$/PROTSHELL=C:\\OS2\\PMSHELL.EXE\r/' "$C/CONFIG.SYS"
  elif tr -d '\r' <"$C/CONFIG.SYS" | grep -aqxF "$fallback"; then
    sed -i "s/^PROTSHELL=.*\$/${ours//\\/\\\\}\r/" "$C/CONFIG.SYS"
    say "  CONFIG.SYS: PROTSHELL startet wieder das Anmeldeprogramm."
  fi
}

install_programs() {
  say "Programme:"
  avelin=""
  for name in avelin AVELIN.EXE Avelin; do
    [ -x "$bin/$name" ] && { avelin=$name; break; }
  done
  [ -n "$avelin" ] && install_program "$avelin" KORVID/AVELIN.EXE
  choose_protshell "$avelin"
  have_pmshell=0
  install_program pmshell-demo OS2/PMSHELL.EXE && have_pmshell=1
  install_program makeini OS2/MAKEINI.EXE || true
  install_program memview KORVID/MEMVIEW.EXE || true
  install_program printf32 OS2/PRINTF32.EXE || true
  if [ -f "$bin/MAGCALLS.DLL" ]; then
    install_program MAGCALLS.DLL OS2/DLL/MAGCALLS.DLL
  else
    say "  OS2/DLL/MAGCALLS.DLL: nicht gebaut (ohne Kartenleser)"
  fi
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
fi
install_programs

if [ "$reset" = 1 ]; then
  say "Die Maschine ist neu angelegt. Starten mit: make demo"
  exit 0
fi
if [ "$have_pmshell" != 1 ] && [ -z "$avelin" ]; then
  say "Weder das Anmeldeprogramm noch die grafische Shell sind gebaut: die Maschine startet nicht."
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
