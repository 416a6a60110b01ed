#!/usr/bin/env bash
# Drives the real upgrade dialog inside a virtual X display, through the keyboard only.
# Usage (inside xvfb-run): dialog_e2e.sh <build dir> [mode]
# <build dir> holds velquin and, but for library-missing, libQdCRLib.so and qdsim; QDSIM_STATE
# names the reader's state. Modes:
#   (none)                 START, OK on the confirmation, then the result box, then Esc.
#                          Prints "result: success" or "result: fail"; exits with the tool's
#                          exit code.
#   close-during-update    Esc right after OK: prints "closed while updating" when the window
#                          went away while the tool went on running; exits with the tool's
#                          exit code once it has ended.
#   sigterm-during-update  SIGTERM once the reader is in ROM code: prints "result box shown"
#                          should one appear (and answers it), the lines of $LOGIND_RECORD at
#                          the time of the signal as "at sigterm: ...", and exits with the
#                          tool's exit status (143 when SIGTERM ended it).
#   sigterm-after-close    the same, with the dialog closed (Esc) right after OK.
#   display-lost           kills the X server (with SIGKILL, as a crash would) once the
#                          reader is in ROM code: prints "running without a display while
#                          the update goes on" when the tool was still running a second later
#                          with the reader still in ROM code, then "ended: N" with the tool's
#                          exit status once it has ended (the tool's output shows too).
#   library-missing        for a tool without its reader library: prints "failure box shown"
#                          when the error box under the tool's name shows while no dialog
#                          does, answers it, and exits with the tool's exit code.
#   idle-cpu               leaves the dialog idle and prints
#                          "idle cpu: T ticks in M ms at H Hz" from /proc, then Esc.
#   second-process         while the first tool updates, a second one (traced by strace into
#                          $STRACE_LOG, with VELQUIN_TRACE=1) is started, START and OK: prints
#                          "second: fail box" when its Fail box shows, and "second ended while
#                          the first was updating" when it ended before the first's result;
#                          then the first goes on as in (none).
#   window-hints           as (none), and prints for the dialog, the confirmation box and the
#                          result box what the window asks of the window manager and its size:
#                            <window> motif: <the five fields of _MOTIF_WM_HINTS>
#                            <window> minimum: <w> by <h>, maximum: <w> by <h>, size: <w> by <h>
#                            <window> at: <x>,<y> on <screen width> by <screen height>
set -euo pipefail
build=$1
mode=${2:-}
# The test runner may have chosen the offscreen platform; this run needs the real one.
export QT_QPA_PLATFORM=xcb
dialog_name="Gallowind FW Upgrade Tool ver.1148"
started=()
trap 'kill "${started[@]}" 2>/dev/null || true' EXIT

# find_window, wait_window, wait_gone, press, wait_display
source "$(dirname "$0")/../testing/xdotool_windows.sh"
# A failing step names itself on standard error.
source "$(dirname "$0")/../../scripts/report_failed_step.sh"
# record_restart
source "$(dirname "$0")/../../scripts/record_restart.sh"

print_hints() {  # label, window
  [ "$mode" = window-hints ] || return 0
  local normal info
  normal=$(xprop -id "$2" WM_NORMAL_HINTS)
  info=$(xwininfo -id "$2")
  echo "$1 motif: $(xprop -id "$2" _MOTIF_WM_HINTS | sed 's/^[^=]*= //')"
  echo "$1 minimum: $(sed -n 's/.*minimum size: //p' <<<"$normal")," \
    "maximum: $(sed -n 's/.*maximum size: //p' <<<"$normal")," \
    "size: $(sed -n 's/.*Width: //p' <<<"$info") by $(sed -n 's/.*Height: //p' <<<"$info")"
  echo "$1 at: $(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")," \
    "$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info") on" \
    "$(xdotool getdisplaygeometry | sed 's/ / by /')"
}

# Presses Return on a box until it has gone (a key that reached it before it was ready to
# take keys is pressed again).
answer() {  # name, process
  local box
  for _ in $(seq 30); do
    box=$(find_window "$1" "$2")
    [ -z "$box" ] && return 0
    press "$box" Return
    for _ in $(seq 20); do
      [ -z "$(find_window "$1" "$2")" ] && return 0
      sleep 0.1
    done
  done
  echo "box '$1' stays open" >&2
  return 1
}

# Waits (up to 60 s) until the simulated reader runs its ROM code: the update is under way.
wait_rom_code() {
  for _ in $(seq 600); do
    "$build/qdsim" status | grep -q '^code: ROM code$' && return 0
    sleep 0.1
  done
  echo "the reader never reached its ROM code" >&2
  return 1
}

# The display's connection error in the words of the tool or of Qt: the one failure of the
# virtual display that a start of the tool may meet, and the only end that starts it again.
display_refused='^velquin: no display to open the upgrade dialog on|^qt\.qpa\.xcb: could not connect to display'

# Starts the tool, behind the given command if any, until a window of this name shows; sets
# launcher (the process started), tool (the tool's own process) and window. The tool's
# standard error goes on as it comes, and a copy tells a refused display from any other end
# (a crash, a sanitizer's report, an exit code, silence), which fails at once; each restart
# is recorded (scripts/record_restart.sh) under VELQUIN_TEST_NAME.
start_until_window() {  # name, [command...]
  local name=$1 attempt status errors to_errors copier
  shift
  errors=$(mktemp)
  for attempt in 1 2 3; do
    exec {to_errors}> >(tee "$errors" >&2)
    copier=$!
    "$@" "$build/velquin" 2>&"$to_errors" &
    launcher=$!
    exec {to_errors}>&-
    started+=("$launcher")
    tool=$launcher
    window=""
    for _ in $(seq 600); do
      if [ $# -gt 0 ]; then tool=$(pgrep -P "$launcher" -x velquin || echo "$launcher"); fi
      window=$(find_window "$name" "$tool")
      [ -n "$window" ] && { rm -f "$errors"; return 0; }
      kill -0 "$launcher" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$launcher" 2>/dev/null; then
      echo "the window '$name' did not open within 60 s" >&2
      rm -f "$errors"
      return 1
    fi
    status=0
    wait "$launcher" || status=$?
    wait "$copier" || true
    if [ "$attempt" -eq 3 ] || ! grep -Eq "$display_refused" "$errors"; then
      echo "the tool ended with status $status before the window '$name' opened" \
        "(start $attempt)" >&2
      rm -f "$errors"
      return 1
    fi
    record_restart "${VELQUIN_TEST_NAME:-dialog_e2e.sh ${mode:-update}}" \
      "the display refused the tool (start $attempt of 3): $(grep -Em1 "$display_refused" "$errors")"
  done
}

# The same until the dialog shows; sets dialog too.
start_tool() {
  start_until_window "$dialog_name" "$@" || return 1
  dialog=$window
}

finish() {  # waits for the tool and exits with its status
  local status=0
  wait "$launcher" || status=$?
  trap - EXIT
  exit $status
}

# The display must accept clients before the tool starts.
wait_display

if [ "$mode" = library-missing ]; then
  start_until_window velquin
  if [ -z "$(find_window "$dialog_name" "$launcher")" ]; then echo "failure box shown"; fi
  answer velquin "$launcher"
  finish
fi

start_tool
print_hints dialog "$dialog"

if [ "$mode" = idle-cpu ]; then
  sleep 1  # past the start-up
  ticks() { awk '{print $14 + $15}' "/proc/$tool/stat"; }
  t0=$(ticks); s0=$(date +%s%N)
  sleep 3
  t1=$(ticks); s1=$(date +%s%N)
  echo "idle cpu: $((t1 - t0)) ticks in $(((s1 - s0) / 1000000)) ms at $(getconf CLK_TCK) Hz"
  press "$dialog" Escape
  finish
fi

press "$dialog" space  # START has the focus
confirm=$(wait_window "Kestavon FW Upgrade")
print_hints confirmation "$confirm"
press "$confirm" Return
wait_gone "Kestavon FW Upgrade"

case "$mode" in
  close-during-update)
    press "$dialog" Escape
    wait_gone "$dialog_name"
    if kill -0 "$tool" 2>/dev/null; then echo "closed while updating"; fi
    finish
    ;;
  sigterm-during-update | sigterm-after-close)
    if [ "$mode" = sigterm-after-close ]; then
      press "$dialog" Escape
      wait_gone "$dialog_name"
    fi
    wait_rom_code
    # Logind is asked beside the update, not before it: give its answer time to arrive.
    if [ -n "${LOGIND_RECORD:-}" ]; then
      for _ in $(seq 100); do grep -q '^Inhibit ' "$LOGIND_RECORD" && break; sleep 0.1; done
    fi
    kill -TERM "$tool"
    if [ -n "${LOGIND_RECORD:-}" ]; then sed 's/^/at sigterm: /' "$LOGIND_RECORD"; fi
    # A result box would keep the tool from ending: answer it, and say so.
    (
      while true; do
        box=$(find_window "Kestavon FW Upgrade")$(find_window velquin)
        if [ -n "$box" ]; then echo "result box shown"; press "$box" Return; fi
        sleep 0.1
      done
    ) &
    watcher=$!
    status=0
    wait "$launcher" || status=$?
    kill $watcher
    trap - EXIT
    exit $status
    ;;
  display-lost)
    wait_rom_code
    # The X server is xvfb-run's child, as this script is.
    kill -KILL "$(pgrep -P "$PPID" -x Xvfb)"
    sleep 1
    if kill -0 "$tool" 2>/dev/null && "$build/qdsim" status | grep -q '^code: ROM code$'; then
      echo "running without a display while the update goes on"
    fi
    status=0
    wait "$launcher" || status=$?
    echo "ended: $status"
    trap - EXIT
    exit 0
    ;;
  second-process)
    first=$tool first_launcher=$launcher first_dialog=$dialog
    wait_rom_code
    start_tool env VELQUIN_TRACE=1 strace -f -qq --seccomp-bpf -e trace=openat -o "$STRACE_LOG"
    second=$tool
    press "$dialog" space
    wait_window "Kestavon FW Upgrade" "$second" >/dev/null
    answer "Kestavon FW Upgrade" "$second"
    wait_window velquin "$second" >/dev/null
    echo "second: fail box"
    answer velquin "$second"
    press "$dialog" Escape
    wait "$launcher" || true
    if [ -z "$(find_window "Kestavon FW Upgrade" "$first")$(find_window velquin "$first")" ]; then
      echo "second ended while the first was updating"
    fi
    tool=$first launcher=$first_launcher dialog=$first_dialog
    ;;
esac

# The result: "Update Success!" under the dialog's caption, or "Fail" under the tool's name.
box=""
for _ in $(seq 1200); do
  if box=$(find_window "Kestavon FW Upgrade" "$tool") && [ -n "$box" ]; then
    echo "result: success"; break
  fi
  if box=$(find_window velquin "$tool") && [ -n "$box" ]; then
    echo "result: fail"; break
  fi
  sleep 0.1
done
[ -n "$box" ] || { echo "no result box" >&2; exit 1; }
print_hints result "$box"
press "$box" Return
sleep 0.5

press "$dialog" Escape
finish
