# Sourced by the dialog's end-to-end drivers: the windows of an X display, found by their
# whole name and given keys, with xdotool.

# Waits (up to 10 s) until the display accepts clients.
wait_display() {
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the display ${DISPLAY:-(none)} accepts no clients:" >&2
  xdotool getdisplaygeometry >&2 || true
  return 1
}

# The id of a visible window whose whole name matches (of this process, when given).
find_window() {
  local args=(--onlyvisible)
  [ -n "${2:-}" ] && args+=(--all --pid "$2")  # both conditions, not either
  xdotool search "${args[@]}" --name "^$1\$" 2>/dev/null | head -1 || true
}

# Waits (up to 60 s) for such a window; prints its id.
wait_window() {
  local id
  for _ in $(seq 600); do
    id=$(find_window "$@")
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "no window named '$1'" >&2
  return 1
}

wait_gone() {
  for _ in $(seq 600); do
    [ -z "$(find_window "$@")" ] && return 0
    sleep 0.1
  done
  echo "window '$1' stays open" >&2
  return 1
}

press() {  # window, key
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers "$2"
}
