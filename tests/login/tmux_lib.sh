# Shared by the tmux tests: a private tmux server and a work folder, both
# removed when the test ends, whatever the caller's locale. Set `name` first.
# tmux and the checks read the pane as UTF-8.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
command -v tmux >/dev/null || { echo "tmux missing"; exit 77; }

sock="kv-$name-$$-$RANDOM"
work="$(mktemp -d)"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  # The pane's shell may still be writing into the folder as it goes.
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT

# Reading the pane of the session "main", and waiting on what it shows;
# every wait is bounded and ends the test with the pane when it runs out.
pane() { tm capture-pane -p -t main; }
history() { tm capture-pane -p -S -200 -t main; }
row() { pane | sed -n "$(($1 + 1))p"; }
fail() {
  echo "FAIL: $1"
  pane
  exit 1
}
wait_for() {  # text [seconds [pane|history]]
  local deadline=$((SECONDS + ${2:-20}))
  until ${3:-pane} | grep -qF -- "$1"; do
    ((SECONDS < deadline)) || fail "no \"$1\" on the screen"
    sleep 0.05
  done
}
wait_gone() {  # text
  local deadline=$((SECONDS + 20))
  while pane | grep -qF -- "$1"; do
    ((SECONDS < deadline)) || fail "\"$1\" stays on the screen"
    sleep 0.05
  done
}
wait_cursor() {  # column row
  local deadline=$((SECONDS + 20))
  until [[ "$(tm display-message -p -t main '#{cursor_x},#{cursor_y}')" == "$1,$2" ]]; do
    ((SECONDS < deadline)) || fail "the cursor is not at $1,$2"
    sleep 0.05
  done
}
