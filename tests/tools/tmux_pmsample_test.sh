#!/usr/bin/env bash
# The PM sample in a real terminal (tmux, 80x25), started from a shell as a
# person starts it:
#   keys   the frame with its menu bar and greeting, the menus by keyboard,
#          the dialog of all controls (a name, Tab, the secret field shows
#          only stars, Enter ends it), an information message, the notebook,
#          the help window, Alt+F4;
#   mouse  the same program driven by clicks that tmux passes on as the
#          terminal's mouse reports: SGR reports (xterm's type, which asks for
#          them) and the older normal reports (tmux's own type).
# Each run must leave the terminal as it found it: the shell's prompt on its
# own screen, the same line settings, no mouse reporting left on. Every wait
# is bounded: the pane is polled until it shows what is awaited or the
# deadline passes.
#   tmux_pmsample_test.sh <pmsample> keys|mouse
set -euo pipefail
pmsample="$1"
mode="$2"
name="pmsample-$mode"
source "$(dirname "$0")/../login/tmux_lib.sh"
[ -x "$pmsample" ] || { echo "FAIL: no program $pmsample"; exit 1; }
bin="$(cd "$(dirname "$pmsample")" && pwd)"

prompt='pmsample-test$'
expect_absent() {  # text
  if pane | grep -qF -- "$1"; then fail "\"$1\" is on the screen"; fi
}
pane_flag() { tm display-message -p -t main "#{$1}"; }
expect_flag() {  # tmux format variable, value, what it means
  [[ "$(pane_flag "$1")" == "$2" ]] || fail "$3 (#{$1} is $(pane_flag "$1"))"
}
keys() { tm send-keys -t main "$@"; }
wait_file() {  # path
  local deadline=$((SECONDS + 20))
  until [ -s "$1" ]; do
    ((SECONDS < deadline)) || fail "no $1"
    sleep 0.05
  done
}

# A shell of its own in the pane, without the caller's start-up files.
tm new-session -d -s main -x 80 -y 25 \
  "env -i PATH=/usr/bin:/bin HOME=$work LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color PS1='$prompt ' bash --norc --noprofile"
wait_for "$prompt"

# The sample's drive C: a folder with its help library, found along HELP.
mkdir "$work/C"
cp "$bin/PMSAMPLE.HLP" "$work/C/"

# Runs the sample on a terminal of this type, with the line settings taken
# before and after.
run=0
start() {  # terminal type
  run=$((run + 1))
  keys "clear; cd $work/C; stty -g >$work/stty.$run.before; OS2_DRIVES=C=$work/C HELP='C:\\' TERM=$1 $pmsample; echo PMSAMPLE-EXIT=\$?; stty -g >$work/stty.$run.after" Enter
  wait_for "PM-Beispiel"
  wait_for "Datei  Beispiele  Hilfe"
  wait_for "Willkommen beim PM-Beispiel."
  wait_cursor 3 3  # the viewer has the focus
  expect_flag alternate_on 1 "the picture is not on a screen of its own"
}

# After the program: the prompt on the shell's screen, the settings as
# before, no mouse reporting, the cursor shown.
expect_restored() {
  wait_for "PMSAMPLE-EXIT=0"
  wait_file "$work/stty.$run.after"
  wait_for "$prompt"
  expect_absent "PM-Beispiel"
  local last
  last="$(pane | grep -v '^ *$' | tail -n 1)"
  [[ "$last" == "$prompt" ]] || fail "the last line is [$last], not the prompt"
  expect_flag alternate_on 0 "the program's screen is still there"
  expect_flag mouse_any_flag 0 "mouse reporting is still on"
  expect_flag mouse_sgr_flag 0 "SGR mouse reports are still on"
  expect_flag cursor_flag 1 "the cursor is hidden"
  cmp -s "$work/stty.$run.before" "$work/stty.$run.after" ||
    fail "the line settings changed: $(cat "$work/stty.$run.before") -> $(cat "$work/stty.$run.after")"
}

# ---- the keyboard ----
keyboard() {
  start tmux-256color

  # F1 in the viewer: the help window with the program's general panel;
  # Escape closes it and the viewer has the focus again.
  keys F1
  wait_for "Hilfe zum PM-Beispiel"
  wait_for "Das PM-Beispielprogramm"
  wait_for "Esc=Schließen"
  keys Escape
  wait_gone "Hilfe zum PM-Beispiel"
  wait_cursor 3 3

  # F10 goes to the menu bar, Right to "Beispiele", Down opens it, Enter
  # chooses "Dialog...".
  keys F10 Right Down
  wait_for "Notizbuch..."
  wait_for "Meldungen   >"
  keys Enter
  wait_for "Alle Steuerelemente"
  wait_for "Jedes Steuerelement einmal:"
  wait_for "[ ] Merken"
  wait_for "(*) Grün"
  wait_for "<   OK   >"
  wait_cursor 18 6

  # F1 in the name field: the field's own panel, over the dialog.
  keys F1
  wait_for 'Das Feld "Name"'
  keys Escape
  wait_gone 'Das Feld "Name"'
  wait_for "Alle Steuerelemente"
  wait_cursor 18 6

  # A name, Tab, a secret that shows as stars only.
  keys -l "Anna"
  wait_for "Name:       Anna"
  wait_cursor 22 6
  keys Tab
  wait_cursor 18 8
  keys -l "geheim"
  wait_cursor 24 8
  wait_for "Geheim:     ******"
  expect_absent "geheim"

  # On past the check box and the radio group to the combo box; F4 opens
  # its list (sorted), Down twice and Enter take the second place.
  keys Tab Tab Tab
  wait_cursor 18 10
  keys F4
  wait_for "│ Bonn"
  wait_for "│ Zürich"
  keys Down Down Enter
  wait_gone "│ Zürich"
  wait_for "Ort:        Hamburg"
  wait_cursor 25 10

  keys Enter  # the default button
  wait_gone "Alle Steuerelemente"
  wait_cursor 3 3

  # "Beispiele" -> "Meldungen" -> "Information": the box and its OK.
  keys F10 Right Down Down Down Right
  wait_for "Information"
  wait_for "Eingabe"
  keys Enter
  wait_for "Hinweis!"
  wait_for "[i] Eine Information."
  wait_for "< OK >"
  keys Enter
  wait_gone "Eine Information."
  wait_cursor 3 3

  # The notebook: its tabs and the first page, Right turns to the next
  # major page; Escape closes it.
  keys F10 Right Down Down Enter
  wait_for "Einstellungen"
  wait_for "Allgemein   Anzeige"
  wait_for "Fenstertitel:"
  wait_for "Seite 1 von 3"
  wait_for "< Schließen  >"
  keys Right
  wait_for "Lange Zeilen umbrechen"
  wait_for "Seite 3 von 3"
  expect_absent "Fenstertitel:"
  keys Escape
  wait_gone "Einstellungen"
  wait_cursor 3 3

  # Alt+F4 closes the frame: the terminal sends it as one sequence (kf52 of
  # terminfo).
  keys M-F4
  expect_restored
}

# ---- the mouse ----
# A click at a cell of the pane (column, row from the top, counted from 0),
# as the terminal reports a press and a release of a button (0 left, 2
# right), written through tmux into the pane's input.
hex() { printf '%s' "$1" | od -An -tx1; }
click_sgr() {  # column row [button]
  local b=${3:-0} x=$(($1 + 1)) y=$(($2 + 1))
  # shellcheck disable=SC2046  # one argument per byte
  keys -H $(hex $'\e'"[<$b;$x;${y}M"$'\e'"[<$b;$x;${y}m")
}
click_normal() {  # column row: \e[M and three bytes each, 32 + button (3: released), 33 + column, 33 + row
  local x y
  x=$(printf %x $(($1 + 33)))
  y=$(printf %x $(($2 + 33)))
  keys -H 1b 5b 4d 20 "$x" "$y" 1b 5b 4d 23 "$x" "$y"
}
# The first cell of a text on the screen, as "column row".
where() {
  local at line
  at="$(pane | grep -n -F -- "$1" | head -n 1)"
  [ -n "$at" ] || fail "no \"$1\" to click"
  line="${at#*:}"
  line="${line%%"$1"*}"
  echo "${#line} $((${at%%:*} - 1))"
}
click_on() {  # text [button]
  # shellcheck disable=SC2046  # column and row
  click_sgr $(where "$1") "${2:-0}"
}

mouse() {
  # xterm's type: the program asks for SGR reports.
  start xterm-256color
  expect_flag mouse_standard_flag 1 "the program did not ask for button reports"
  expect_flag mouse_sgr_flag 1 "the program did not ask for SGR reports"
  click_on "Beispiele"
  wait_for "Notizbuch..."
  click_on "Dialog..."
  wait_for "Alle Steuerelemente"
  wait_for "[ ] Merken"
  wait_cursor 18 6
  click_on "Merken"
  wait_for "[x] Merken"
  click_sgr 25 8  # the secret field takes the focus
  wait_cursor 18 8
  click_on "( ) Rot"
  wait_for "(*) Rot"
  wait_for "( ) Grün"
  click_on "[v]"  # the combo box's list, a place chosen from it
  wait_for "│ Zürich"
  click_on "München"
  wait_gone "│ Zürich"
  wait_for "Ort:        München"
  click_on "Abbruch"
  wait_gone "Alle Steuerelemente"
  wait_cursor 3 3

  # The notebook: a click on a tab turns to its page; "Schließen".
  click_on "Beispiele"
  wait_for "Notizbuch..."
  click_on "Notizbuch..."
  wait_for "Fenstertitel:"
  click_on "Anzeige"
  wait_for "[ ] Lange Zeilen umbrechen"
  click_on "Lange Zeilen"
  wait_for "[x] Lange Zeilen umbrechen"
  click_on "Schließen"
  wait_gone "Einstellungen"
  wait_cursor 3 3

  # The right button in the viewer: its popup menu; "Zum Ende" puts the
  # cursor behind the greeting.
  click_sgr 40 12 2
  wait_for "Zum Anfang"
  click_on "Zum Ende"
  wait_gone "Zum Anfang"
  wait_cursor 3 7
  click_sgr 3 1  # the system menu mark closes the frame
  expect_restored

  # tmux's own type: the program asks for normal reports.
  start tmux-256color
  expect_flag mouse_standard_flag 1 "the program did not ask for button reports"
  expect_flag mouse_sgr_flag 0 "the program asked for SGR reports on a terminal that does not name them"
  # shellcheck disable=SC2046
  click_normal $(where "Beispiele")
  wait_for "Notizbuch..."
  keys Escape Escape
  wait_gone "Notizbuch..."
  click_normal 3 1
  expect_restored
}

case "$mode" in
  keys) keyboard ;;
  mouse) mouse ;;
  *) echo "usage: $0 <pmsample> keys|mouse"; exit 2 ;;
esac
echo "tmux pmsample $mode test passed"
