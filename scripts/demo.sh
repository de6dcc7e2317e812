#!/usr/bin/env bash
# make demo: boots the demo machine on this terminal. The machine is made
# once, as a person would make it: a machine with only the platform's own
# parts (demo/, laid out under the build folder) and the installation source
# in drive A: is booted without a terminal, the installer ZELLSETUP.EXE runs
# on it unattended (on a script of input: with Avelin, the proposed
# directories, the changes to CONFIG.SYS confirmed), the machine is stopped,
# the demo users are made from the installer's user template, and the
# machine boots to the login screen. It is kept between runs, so what was
# changed on it (the settings of F9, the users' profiles and histories) is
# there at the next boot; every run puts the build's programs in again where
# they are. See docs/machine.md.
#
#   demo.sh [--reset] [BUILD]   --reset (make demo-reset): make the machine
#                               anew, without booting it
#   demo.sh --bare [BUILD]      (make demo-bare) a second machine, before the
#                               installation, booted to its desktop: the
#                               installer is on it as "ZELLSETUP" to start
#
# Ends with 0, or 1 when the machine runs already (it is then neither
# changed nor booted again) or could not be made.
set -euo pipefail
mode=demo
case "${1:-}" in
  --reset) mode=reset; shift ;;
  --bare) mode=bare; shift ;;
esac
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
dist=$(cd -P "$bin/.." && pwd)/dist  # the installation source beside the programs (make's korvid_dist)
machine=$build/demo-machine
[ "$mode" = bare ] && machine=$build/demo-bare-machine
C=$machine/C
card=4711  # the card of the demo user Karla: the text of her card is her password

say() { printf '%s\n' "$*"; }
fail() { say "$*"; exit 1; }

# The name of the machine booted from the folder, when it runs now.
running_machine() {
  [ -x "$bin/boot" ] && [ -d "$1" ] && "$bin/boot" --running "$1" 2>/dev/null
}

# A file of the build on the machine, copied beside its place and renamed
# over it, so a copy that a process still runs is not touched. Programs are
# the host binaries (their RUNPATH finds libkvplatform.so in the build).
install_file() {  # from, to (host paths)
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.neu"
  mv -f "$2.neu" "$2"
}

# The platform's own programs, which every machine has (not the system's).
install_platform() {  # drive C folder
  say "Programme der Plattform:"
  local pair name to missing=""
  for pair in pmshell:OS2/PMSHELL.EXE cmd:OS2/CMD.EXE view:OS2/VIEW.EXE unpack:OS2/UNPACK.EXE \
              makeini:OS2/MAKEINI.EXE memview:OS2/MEMVIEW.EXE printf32:OS2/PRINTF32.EXE \
              MAGCALLS.DLL:OS2/DLL/MAGCALLS.DLL; do
    name=${pair%%:*} to=${pair#*:}
    if [ -f "$bin/$name" ]; then install_file "$bin/$name" "$1/$to"; else missing+=" $name"; fi
  done
  [ -z "$missing" ] || fail "  nicht gebaut:$missing (make demo baut sie)"
  say "  C:\\OS2: PMSHELL, CMD, VIEW, UNPACK, MAKEINI, MEMVIEW, PRINTF32, DLL\\MAGCALLS.DLL"
}

# The installation source (make's target korvid_dist) as drive A: of the machine.
install_source() {  # machine folder
  [ -f "$dist/packed/KORVID" ] || fail "  Die Installationsquelle fehlt ($dist/packed): make demo baut sie."
  rm -rf "$1/A"
  cp -R "$dist/packed" "$1/A"
  say "Laufwerk A: die Installationsquelle (ZELLSETUP.EXE und das Archiv KORVID)"
}

# The environment the machine's CONFIG.SYS gives its programs (its SET
# lines and LIBPATH), for a program or tool run on the machine's drives.
machine_env() {  # machine folder
  local line
  while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in
      [Ss][Ee][Tt]\ *=*) printf '%s\n' "${line#* }" ;;
      LIBPATH=*) printf 'OS2_LIBPATH=%s\n' "${line#LIBPATH=}" ;;
    esac
  done <"$1/C/CONFIG.SYS"
}
drives_of() { local d s=""; for d in "$1"/?; do s+="${s:+;}${d##*/}=$d"; done; printf '%s' "$s"; }
on_machine() {  # machine folder, machine name, command...
  local -a sets
  mapfile -t sets < <(machine_env "$1")
  env "${sets[@]}" OS2_DRIVES="$(drives_of "$1")" OS2_BOOTDRIVE=C OS2_MACHINE="$2" "${@:3}"
}

# The boot profiles of a new machine folder, from its resource files.
make_profiles() {  # machine folder
  local pair prf rc
  for pair in OS2.INI:INI.RC OS2SYS.INI:INISYS.RC; do
    prf=${pair%%:*} rc=${pair##*:}
    on_machine "$1" "demo-setup-$$" "$bin/makeini" "C:\\OS2\\$prf" "C:\\OS2\\$rc" >/dev/null ||
      fail "  C:\\OS2\\$prf konnte nicht aus C:\\OS2\\$rc gebaut werden."
  done
  say "Profile: C:\\OS2\\OS2.INI und C:\\OS2\\OS2SYS.INI aus INI.RC und INISYS.RC"
}

# A machine with the platform's parts only: demo/, its programs and profiles.
lay_out_bare() {  # machine folder
  rm -rf "$1"
  mkdir -p "$1"
  cp -R "$src/demo/C" "$1/C"
  mkdir -p "$1/C/OS2/DLL" "$1/C/OS2/HELP"
  install_platform "$1/C"
  install_source "$1"
  make_profiles "$1"
}

# Waits (bounded) until the command succeeds; false when it never does.
wait_until() {  # seconds, command...
  local deadline=$((SECONDS + $1))
  until "${@:2}"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
desktop_made() {  # machine folder, name
  on_machine "$1" "$2" "$bin/prf" 'C:\OS2\OS2.INI' list PM_Workplace:Installed 2>/dev/null | grep -q "Schablonen;WPTemplates"
}

# The installer on the booted machine, as a person answers its dialogs.
run_installer() {  # machine folder, machine name
  local log=$1.install.log script=$1.install.script
  cp "$src/scripts/install.script" "$script"
  say "Installation: A:\\ZELLSETUP.EXE (mit Avelin, DLL nach C:\\OS2\\DLL, Hilfe nach C:\\OS2\\HELP, Programme nach C:\\KORVID)"
  on_machine "$1" "$2" OS2_PM_SCRIPT="$script" OS2_PM_SCRIPT_LOG="$log" "$1/A/ZELLSETUP.EXE" \
    </dev/null >"$1.install.out" 2>&1 || true
  if ! grep -qF "Installation von Korvid ist abgeschlossen!" "$log" 2>/dev/null || grep -q "^error:" "$log"; then
    say "  Die Installation ist nicht gelungen:"
    cat "$log" "$1.install.out" 2>/dev/null | sed 's/^/    /'
    return 1
  fi
  say "  $(grep -F "abgeschlossen" "$log" | sed 's/^message box [0-9]* "[^"]*": //; s/ -> [0-9]*$//')"
}

# The demo users, made from the installer's template as a person makes them.
make_users() {  # machine folder
  local users='C:\KORVID\Benutzer'
  user() { on_machine "$1" "demo-setup-$$" "$bin/objtool" user "$users" "${@:2}" --from-template >/dev/null; }
  user "$1" Gast </dev/null
  printf 'geheim\n' | user "$1" Anna --password-stdin
  user "$1" Bernd --private-system </dev/null
  printf '%s\n' "$card" | user "$1" Karla --password-stdin
  say "Benutzer aus der Schablone: Gast ohne Paßwort, Anna mit dem Paßwort \"geheim\", Bernd mit eigenem"
  say "  Systemprofil, Karla mit ihrer Magnetkarte $card (oder dem Paßwort \"$card\")"
}

# The demo machine, made anew beside the old one and renamed over it when
# it is whole, so a making that is cut short leaves no half machine.
make_machine() {
  local new=$machine.neu name boot_pid status=0
  lay_out_bare "$new"
  say "Erster Start ohne Terminal (die Arbeitsoberfläche legt ihre Objekte an) ..."
  "$bin/boot" --stop-delay=0 "$new" </dev/null >"$new.boot.log" 2>&1 &
  boot_pid=$!
  if ! wait_until 30 running_machine "$new" >/dev/null || ! name=$(running_machine "$new") ||
     ! wait_until 30 desktop_made "$new" "$name"; then
    kill "$boot_pid" 2>/dev/null || true
    wait "$boot_pid" 2>/dev/null || true
    cat "$new.boot.log" >&2
    fail "  Die Maschine kam nicht hoch."
  fi
  run_installer "$new" "$name" || status=1
  kill -TERM "$boot_pid" 2>/dev/null || true
  wait "$boot_pid" 2>/dev/null || true
  [ "$status" = 0 ] || fail "Die Demo-Maschine wurde nicht angelegt."
  make_users "$new"
  rm -f "$new".*.log "$new".install.* 2>/dev/null || true
  rm -rf "$machine"
  mv "$new" "$machine"
}

# The build's files of the system where the installation put them (a kept
# machine gets a new build's programs), and the platform's programs.
refresh_machine() {
  install_platform "$C"
  install_source "$machine"
  local key dir file name
  for key in DLLPATH:KORVID.DLL:KORVID.DLL DLLPATH:KORVIDF.DLL:KORVIDF.DLL HLPPATH:Korvid.HLP:KORVID.HLP \
             EXEPATH:KORVID.INF:KORVID.INF EXEPATH:marlo:MARLO.EXE EXEPATH:avelin:AVELIN.EXE; do
    IFS=: read -r name file to <<<"$key"
    dir=$(on_machine "$machine" "demo-setup-$$" "$bin/prf" 'C:\OS2\OS2.INI' get ZELLSETUP "$name" 2>/dev/null) || continue
    dir=${dir#\"} dir=${dir%\"}  # prf shows a text in quotes
    [[ "$dir" == C:\\* ]] || continue
    local host=$C/${dir#C:\\}
    host=${host//\\//}
    [ -f "$host/$to" ] && install_file "$bin/$file" "$host/$to"
  done
  say "Die Programme des Systems sind auf dem Stand des Builds."
}

boot_here() {  # machine folder
  if [ ! -t 0 ] || [ ! -t 1 ]; then
    say "Kein Terminal: die Maschine ist angelegt, aber nicht gestartet."
    say "Starten mit: $bin/boot $1"
    exit 0
  fi
  say "Start: $bin/boot $1"
  local status=0
  "$bin/boot" "$1" || status=$?
  say "boot endete mit $status."
  exit 0
}

[ -x "$bin/boot" ] || fail "boot ist nicht gebaut (make demo baut es)."
say "Demo-Maschine: $machine"
if name=$(running_machine "$machine"); then
  say "Die Demo-Maschine läuft schon ($name): sie bleibt, wie sie ist."
  say "Erst dort herunterfahren, dann wieder: make $([ "$mode" = reset ] && echo demo-reset || echo demo)"
  exit 1
fi
case "$mode" in
  bare)
    [ -d "$C" ] || lay_out_bare "$machine"
    say "Auf der Arbeitsoberfläche: ZELLSETUP, das Installationsprogramm (A:\\ZELLSETUP.EXE)."
    boot_here "$machine"
    ;;
  reset)
    make_machine
    say "Die Maschine ist neu angelegt. Starten mit: make demo"
    ;;
  demo)
    if [ -d "$C" ]; then
      say "Die Maschine bleibt, wie sie war (Benutzer, Profile, Einstellungen von F9); neu anlegen: make demo-reset"
      refresh_machine
    else
      make_machine
    fi
    say "Karlas Karte durchziehen, während die Anmeldung wartet (in einem zweiten Terminal): $bin/swipe --card $card"
    boot_here "$machine"
    ;;
esac
