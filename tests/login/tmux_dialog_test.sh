#!/usr/bin/env bash
# Runs the demo dialog in a real terminal (tmux, 80x25), types into it and
# reads the pane back. Every wait is bounded: the pane is polled until the
# text appears or the deadline passes.
set -euo pipefail
demo="$1"
name=twdemo
source "$(dirname "$0")/tmux_lib.sh"

start() {  # session, columns, rows
  tm new-session -d -s "$1" -x "$2" -y "$3" \
    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=tmux-256color OS2_CONSOLE=terminal TWDEMO_PIDFILE=$work/$1.pid $demo; echo DEMO-EXIT=\$?; exec sleep 600"
}
pane() { tm capture-pane -p -t "$1"; }
wait_for() {  # session, text
  local deadline=$((SECONDS + 15))
  until pane "$1" | grep -qF -- "$2"; do
    if ((SECONDS >= deadline)); then
      echo "FAIL: no \"$2\" in the pane of $1:"
      pane "$1"
      exit 1
    fi
    sleep 0.05
  done
}
# A key that moves the focus is awaited (by the cursor) before the test
# reads the screen on, so each picture is the one after that key.
wait_cursor() {  # session, column, row
  local deadline=$((SECONDS + 15))
  until [[ "$(tm display-message -p -t "$1" '#{cursor_x},#{cursor_y}')" == "$2,$3" ]]; do
    if ((SECONDS >= deadline)); then
      echo "FAIL: the cursor of $1 is not at $2,$3 but at $(tm display-message -p -t "$1" '#{cursor_x},#{cursor_y}')"
      exit 1
    fi
    sleep 0.05
  done
}
expect_absent() {  # session, text
  if pane "$1" | grep -qF -- "$2"; then
    echo "FAIL: \"$2\" still in the pane of $1:"
    pane "$1"
    exit 1
  fi
}

# A dialog: name, password, Enter; the greeting; Enter ends the program.
start main 80 25
wait_for main "┤Anmeldung├"
wait_for main "Benutzer:"
wait_for main "<OK>"
wait_for main "Tab: nächstes Feld"
wait_cursor main 24 8
tm send-keys -t main "Anna"
wait_for main "Anna"
wait_cursor main 28 8
tm send-keys -t main Tab
wait_cursor main 24 10
tm send-keys -t main "geheim"
wait_for main "******"
expect_absent main "geheim"
tm send-keys -t main BSpace BSpace
wait_for main "Paßwort:      ****  "
tm send-keys -t main Enter
wait_for main "┤Hinweis!├"
wait_for main "Willkommen, Anna!"
tm send-keys -t main Enter
wait_for main "twdemo: Ende"
wait_for main "DEMO-EXIT=0"
expect_absent main "Anmeldung"

# The terminal is restored after a signal as well.
start sig 80 25
wait_for sig "┤Anmeldung├"
kill -TERM "$(cat "$work/sig.pid")"
wait_for sig "DEMO-EXIT=143"
expect_absent sig "Anmeldung"

# A terminal smaller than 80x25 gets a message instead of the picture; the
# keys still reach the dialog (Escape ends it).
start small 60 20
wait_for small "Das Terminal ist zu klein."
expect_absent small "Anmeldung"
tm send-keys -t small Escape
wait_for small "DEMO-EXIT=0"

echo "tmux dialog test passed"
