#!/usr/bin/env bash
# The README's commands against the booted demo machine. The demo is laid
# out as make demo lays it out and booted in a real terminal (tmux, 80x25);
# every command of the README that runs a program of the build (the lines of
# its sh blocks and its inline commands with build/bin/) is run as written,
# in the README's order, from a folder whose build/bin is this build, and
# must end with 0. On the way: Karla's card logs her in and her desktop
# comes up, a card nobody reads is refused, her log-off brings back the
# login screen, nothing of the desktop stays on the screen after the
# shutdown, and the machine's record and pipes go with the machine. Every
# wait is bounded.
set -euo pipefail
bin="$1"
src="$2"
name=readme
source "$(dirname "$0")/../login/tmux_lib.sh"
# A person's shell: no machine named; the records of running machines in a
# folder of this test's own.
unset OS2_MACHINE OS2_DRIVES OS2_BOOTDRIVE KV_CARD_PIPE
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

wait_until() {  # what, command...
  local what=$1 deadline=$((SECONDS + 20))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what"
    sleep 0.05
  done
}
card_reader_open() { compgen -G "$XDG_RUNTIME_DIR/korvid/*/card" >/dev/null; }

mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
bash "$src/scripts/demo.sh" "$work/build" </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; exit 1; }

mapfile -t commands < <(
  awk '/^```sh$/ { block = 1; next } /^```$/ { block = 0 } block && /^build\/bin\// { print }' "$src/README.md"
  grep -o '`[^`]*build/bin/[^`]*`' "$src/README.md" | sed 's/^`//; s/`$//'
)
((${#commands[@]} >= 6)) || fail "the README names only ${#commands[@]} commands"
[[ "${commands[0]}" == "build/bin/swipe --card 4711" ]] || fail "the README's first command is not Karla's card"

tm new-session -d -s main -x 80 -y 25 \
  "env TERM=tmux-256color XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR $bin/boot --stop-delay=500 $work/build/demo-machine; echo BOOT-EXIT=\$?; exec sleep 600"
wait_for "Paßwort oder Magnetkarte:"
wait_until "the card reader did not open" card_reader_open

cd "$work"
for command in "${commands[@]}"; do
  echo "\$ $command"
  out=$(bash -c "$command" 2>&1) || fail "README command failed: $command: $out"
  echo "$out"
  case "$command" in
    *swipe*)
      wait_for "Arbeitsoberfläche_Karla" 60
      wait_for "Umschalt+F10=Menü"
      ;;
    *memview*)
      grep -qF 'pszUserIni:       C:\KORVID\Benutzer\Karla\OS2.INI' <<<"$out" || fail "memview does not show Karla"
      ;;
    *)
      [ -n "$out" ] || fail "no output: $command"
      ;;
  esac
done

# While the shell runs the login program does not read cards: refused, and said.
if out=$(build/bin/swipe --card 4711 2>&1); then fail "a card nobody reads was taken"; fi
grep -qF "is not reading" <<<"$out" || fail "swipe said: $out"

# Karla logs off (the last entry of her desktop's menu), then the shutdown.
tm send-keys -t main Space
tm send-keys -t main S-F10
wait_for "Abmelden"
tm send-keys -t main Up
tm send-keys -t main Enter
wait_for "F10=<Systemabschluß>"
tm send-keys -t main F10
wait_for "BOOT-EXIT=0" 30
if pane | grep -qE "Arbeitsoberfläche_|Umschalt\+F10"; then fail "the desktop stayed on the screen"; fi
left=$(find "$XDG_RUNTIME_DIR" -mindepth 2)
[ -z "$left" ] || fail "the stopped machine left: $left"
if out=$(build/bin/swipe --card 4711 2>&1); then fail "a swipe into a stopped machine was taken"; fi
grep -qF "no machine is running" <<<"$out" || fail "swipe said: $out"
[ "$(build/bin/memview 2>/dev/null)" = "Shared memory not found!" ] || fail "memview found a block of a stopped machine"
echo "ok"
