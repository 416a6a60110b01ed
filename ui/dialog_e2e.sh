#!/usr/bin/env bash
# Drives the real upgrade dialog inside a virtual X display, through the keyboard only:
# START, OK on the confirmation, then the result box, then Esc to close the dialog.
# Usage (inside xvfb-run): dialog_e2e.sh <build dir> [close-during-update | window-hints]
# QDSIM_STATE names the reader's state. Prints "result: success" or "result: fail" and exits
# with the tool's exit code. With close-during-update the dialog is closed (Esc) right after
# OK instead: it prints "closed while updating" when the window went away while the tool
# went on running, and exits with the tool's exit code once it has ended. With window-hints
# it also prints, for the dialog, the confirmation box and the result box, what the window
# asks of the window manager and its size:
#   <window> motif: <the five fields of _MOTIF_WM_HINTS>
#   <window> minimum: <w> by <h>, maximum: <w> by <h>, size: <w> by <h>
set -euo pipefail
build=$1
mode=${2:-}
# The test runner may have chosen the offscreen platform; this run needs the real one.
export QT_QPA_PLATFORM=xcb

# Waits (up to 60 s) for a visible window whose whole name matches; prints its id.
wait_window() {
  local name=$1 id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "no window named '$name'" >&2
  return 1
}

wait_gone() {
  local name=$1
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name "^${name}\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "window '$name' stays open" >&2
  return 1
}

print_hints() {  # label, window
  [ "$mode" = window-hints ] || return 0
  local normal info
  normal=$(xprop -id "$2" WM_NORMAL_HINTS)
  info=$(xwininfo -id "$2")
  echo "$1 motif: $(xprop -id "$2" _MOTIF_WM_HINTS | sed 's/^[^=]*= //')"
  echo "$1 minimum: $(sed -n 's/.*minimum size: //p' <<<"$normal")," \
    "maximum: $(sed -n 's/.*maximum size: //p' <<<"$normal")," \
    "size: $(sed -n 's/.*Width: //p' <<<"$info") by $(sed -n 's/.*Height: //p' <<<"$info")"
}

press() {  # window, key
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers "$2"
}

# The display must accept clients before the tool starts.
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

# A tool that could not reach the display ends at once; it gets two more chances.
dialog=""
for attempt in 1 2 3; do
  "$build/velquin" &
  tool=$!
  trap 'kill $tool 2>/dev/null || true' EXIT
  for _ in $(seq 600); do
    dialog=$(xdotool search --onlyvisible --name "^Gallowind FW Upgrade Tool ver.1148\$" 2>/dev/null |
             head -1 || true)
    [ -n "$dialog" ] && break
    kill -0 $tool 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$dialog" ] && break
  echo "attempt $attempt: the dialog did not open" >&2
  kill $tool 2>/dev/null || true
  wait $tool 2>/dev/null || true
done
[ -n "$dialog" ] || exit 1
print_hints dialog "$dialog"
press "$dialog" space  # START has the focus

confirm=$(wait_window "Kestavon FW Upgrade")
print_hints confirmation "$confirm"
press "$confirm" Return
wait_gone "Kestavon FW Upgrade"

if [ "$mode" = close-during-update ]; then
  press "$dialog" Escape
  wait_gone "Gallowind FW Upgrade Tool ver.1148"
  if kill -0 $tool 2>/dev/null; then echo "closed while updating"; fi
  status=0
  wait $tool || status=$?
  trap - EXIT
  exit $status
fi

# The result: "Update Success!" under the dialog's caption, or "Fail" under the tool's name.
for _ in $(seq 1200); do
  if box=$(xdotool search --onlyvisible --name "^Kestavon FW Upgrade\$" 2>/dev/null | head -1) &&
     [ -n "$box" ]; then
    echo "result: success"; break
  fi
  if box=$(xdotool search --onlyvisible --name "^velquin\$" 2>/dev/null | head -1) &&
     [ -n "$box" ]; then
    echo "result: fail"; break
  fi
  box=""
  sleep 0.1
done
[ -n "$box" ] || { echo "no result box" >&2; exit 1; }
print_hints result "$box"
press "$box" Return
sleep 0.5

press "$dialog" Escape
status=0
wait $tool || status=$?
trap - EXIT
exit $status
