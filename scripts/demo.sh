#!/usr/bin/env bash
# make demo: lays out a fresh copy of the demo machine (demo/) under the build
# folder, installs the built programs into it, makes its profiles and its
# three users, and boots it on this terminal. See docs/machine.md.
# What is not built yet is said and left out; the script always ends with 0.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
machine=$build/demo-machine
C=$machine/C

say() { printf '%s\n' "$*"; }

# A program of the build on the machine: the host binary copied to the
# drive (its RUNPATH finds libkvplatform.so in the build).
install_program() {  # build name, path below C/
  local from=$bin/$1 to=$C/$2
  if [ -x "$from" ]; then
    mkdir -p "$(dirname "$to")"
    cp "$from" "$to"
    return 0
  fi
  say "  $2: nicht gebaut ($1 fehlt in $bin)"
  return 1
}

# The tools run on the machine's drives, in a namespace of their own.
on_machine() { env OS2_DRIVES="C=$C" OS2_BOOTDRIVE=C OS2_MACHINE="demo-setup-$$" "$@"; }

say "Demo-Maschine: $machine"
rm -rf "$machine"
mkdir -p "$machine"
cp -R "$src/demo/C" "$C"
mkdir -p "$C/KORVID/Benutzer" "$C/OS2/DLL"

say "Programme:"
avelin=""
for name in avelin AVELIN.EXE Avelin; do
  [ -x "$bin/$name" ] && { avelin=$name; break; }
done
if [ -n "$avelin" ]; then
  install_program "$avelin" KORVID/AVELIN.EXE
else
  say "  KORVID/AVELIN.EXE: das Anmeldeprogramm ist noch nicht gebaut."
  say "  Die Maschine startet deshalb die grafische Shell (Platzhalter) direkt als PROTSHELL."
  sed -i 's/^PROTSHELL=.*$/PROTSHELL=C:\\OS2\\PMSHELL.EXE\r/' "$C/CONFIG.SYS"
fi
have_pmshell=0
install_program pmshell-demo OS2/PMSHELL.EXE && have_pmshell=1
have_makeini=0
install_program makeini OS2/MAKEINI.EXE && have_makeini=1
install_program memview KORVID/MEMVIEW.EXE || true
if [ -f "$bin/MAGCALLS.DLL" ]; then
  cp "$bin/MAGCALLS.DLL" "$C/OS2/DLL/MAGCALLS.DLL"
else
  say "  OS2/DLL/MAGCALLS.DLL: nicht gebaut (ohne Kartenleser)"
fi

say "Profile der Maschine:"
for pair in OS2.INI:INI.RC OS2SYS.INI:INISYS.RC; do
  prf=${pair%%:*} rc=${pair##*:}
  if [ "$have_makeini" = 1 ] && on_machine "$bin/makeini" "C:\\OS2\\$prf" "C:\\OS2\\$rc"; then
    say "  C:\\OS2\\$prf aus C:\\OS2\\$rc"
  else
    : > "$C/OS2/$prf"
    say "  C:\\OS2\\$prf leer (makeini fehlt oder scheiterte)"
  fi
done

say "Benutzer (C:\\KORVID\\Benutzer):"
if [ -x "$bin/mkuser" ]; then
  # The environment a new user gets is taken from the machine's CONFIG.SYS.
  mk() { on_machine RUNWORKPLACE='C:\KORVID\Marlo.Exe' RESTARTOBJECTS=STARTUPFOLDERSONLY "$bin/mkuser" "$@"; }
  mk --title=Gast 'C:\KORVID\Benutzer\Gast' </dev/null
  printf 'geheim\n' | mk --title=Anna --password-stdin 'C:\KORVID\Benutzer\Anna'
  mk --title=Bernd --private-system 'C:\KORVID\Benutzer\Bernd' </dev/null
  say "  Gast ohne Paßwort, Anna mit dem Paßwort \"geheim\", Bernd mit eigenem Systemprofil"
else
  say "  mkuser ist noch nicht gebaut: die Maschine hat keine Benutzer."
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
# A card for the reader of the demo: KV_CARD_PIPE=<this path> build/bin/swipe --card DIGITS
export KV_CARD_PIPE=$build/demo-machine.card
say "Start: $bin/boot $machine"
status=0
"$bin/boot" "$machine" || status=$?
say "boot endete mit $status."
exit 0
