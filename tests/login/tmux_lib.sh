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
  rm -rf "$work"
}
trap cleanup EXIT
