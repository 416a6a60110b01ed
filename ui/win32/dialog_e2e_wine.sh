#!/usr/bin/env bash
# The whole interactive update of the Windows build, end to end: velquin.exe beside the
# simulated QdCRLib.dll, under wine on a virtual X display, START and OK pressed through
# the keyboard, the result box answered and the dialog closed with Esc; then the simulated
# reader's flash must hold the image, and the reader its new version in flash code.
#
# Usage: dialog_e2e_wine.sh <build dir> <image file> <scheme 0|1|2> [<QdCRLib.dll> | none]
# With a library given, velquin.exe and qdsim.exe run from a folder of their own with that
# library beside them as QdCRLib.dll (the simulated reader built another way). With "none"
# velquin.exe runs alone there: it must show its error box before any dialog, and end with
# exit code 1 once the box is answered.
# WINE names the build's wine loader (wine64, or the 32-bit wine for a 32-bit build),
# WINESERVER wineserver; the wine environment (WINEPREFIX, ...) is the build's. The prefix's
# desktop shows windows on the display its first program had, so the run restarts the
# prefix's wineserver on the virtual display, and afterwards once more without one, as the
# tests before it had it (no other test runs meanwhile). Exits 77
# (skipped) when the simulated reader of the Windows build or the X tools are missing.
# Inside: dialog_e2e_wine.sh --drive <build dir> (on the virtual display) prints
# "result: success" or "result: fail" and exits with the tool's exit code;
# dialog_e2e_wine.sh --drive <build dir> library-missing prints "failure box shown" when the
# box under the tool's name shows while no dialog does, answers it and exits with the tool's
# exit code.
set -euo pipefail
# A failing step names itself on standard error; quietly shows a step's output if it fails.
source "$(dirname "$0")/../../scripts/report_failed_step.sh"

wine=${WINE:?WINE names the wine loader}
wineserver=${WINESERVER:?WINESERVER names wineserver}
dialog_name="Gallowind FW Upgrade Tool ver.1148"

# A new wineserver, kept up for a minute, whose services and desktop hold no output of ours
# (quietly gives them a file, not a pipe that would stay open).
restart_wineserver() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  quietly "$wineserver" -p60
  quietly "$wine" wineboot
}

if [ "$1" = --drive ]; then
  build=$2

  # find_window, wait_window, wait_gone, press, wait_display
  source "$(dirname "$0")/../testing/xdotool_windows.sh"

  wait_display
  restart_wineserver
  "$wine" "$build/velquin.exe" &
  tool=$!
  trap 'kill $tool 2>/dev/null || true' EXIT
  if [ "${3:-}" = library-missing ]; then
    box=$(wait_window velquin)
    if [ -z "$(find_window "$dialog_name")" ]; then echo "failure box shown"; fi
    press "$box" Return
    status=0
    wait $tool || status=$?
    trap - EXIT
    exit $status
  fi
  dialog=$(wait_window "$dialog_name")
  press "$dialog" space  # START has the focus
  confirm=$(wait_window "Kestavon FW Upgrade")
  press "$confirm" Return
  wait_gone "Kestavon FW Upgrade"

  # "Update Success!" under the dialog's caption, or "Fail" under the tool's name.
  box=""
  for _ in $(seq 1200); do
    box=$(find_window "Kestavon FW Upgrade")
    if [ -n "$box" ]; then echo "result: success"; break; fi
    box=$(find_window velquin)
    if [ -n "$box" ]; then echo "result: fail"; break; fi
    sleep 0.1
  done
  [ -n "$box" ] || { echo "no result box" >&2; exit 1; }
  press "$box" Return
  for _ in $(seq 600); do
    xdotool getwindowname "$box" >/dev/null 2>&1 || break
    sleep 0.1
  done
  press "$dialog" Escape
  status=0
  wait $tool || status=$?
  trap - EXIT
  exit $status
fi

build=$1
image=$2
scheme=$3
library=${4:-}
for companion in QdCRLib.dll qdsim.exe; do
  if [ ! -f "$build/$companion" ]; then
    echo "skipped: $build/$companion is not built (the Windows build of the simulated reader)"
    exit 77
  fi
done
for program in xvfb-run xdotool; do
  if ! command -v $program >/dev/null; then
    echo "skipped: $program is needed (scripts/deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'restart_wineserver; rm -rf "$work"' EXIT
if [ "$library" = none ]; then
  mkdir "$work/bin"
  cp "$build/velquin.exe" "$work/bin/"
  status=0
  run=$(cd "$work" && timeout 600 xvfb-run -a -s '-screen 0 1024x768x24' "$0" --drive \
    "$work/bin" library-missing 2>&1) || status=$?
  echo "$run"
  grep -q '^failure box shown$' <<<"$run" || { echo "no failure box before the dialog"; exit 1; }
  [ "$status" -eq 1 ] || { echo "velquin.exe ended with $status, not 1"; exit 1; }
  echo "without QdCRLib.dll: the error box, then exit code 1"
  exit 0
elif [ -n "$library" ]; then
  mkdir "$work/bin"
  cp "$build/velquin.exe" "$build/qdsim.exe" "$work/bin/"
  cp "$library" "$work/bin/QdCRLib.dll"
  build=$work/bin
  echo "library: $library"
fi
# The reader's state and the update lock in files of this run's own, named as Windows
# programs see them.
export QDSIM_STATE="Z:$work/reader.state" VELQUIN_LOCK_DIR="Z:$work"
qdsim() {
  local output status=0
  output=$("$wine" "$build/qdsim.exe" "$@" </dev/null) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "qdsim.exe $* failed with status $status; its output: $output" >&2
    return "$status"
  fi
  printf '%s\n' "${output//$'\r'/}"
}
field() {  # status, field
  sed -n "s/^$2: //p" <<<"$1"
}

qdsim reset --scheme "$scheme" --version 0x1140 >/dev/null
before=$(qdsim status)
echo "before: scheme $(field "$before" scheme), version $(field "$before" version)"

run=$(cd "$work" && timeout 600 xvfb-run -a -s '-screen 0 1024x768x24' "$0" --drive "$build" 2>&1) ||
  { echo "$run"; echo "the dialog run failed"; exit 1; }
echo "$run"
grep -q '^result: success$' <<<"$run" || { echo "no success box"; exit 1; }

after=$(qdsim status)
expected=$(sha256sum "$image" | cut -c1-64)
echo "after: version $(field "$after" version), code $(field "$after" code)"
[ "$(field "$after" "flash sha256")" = "$expected" ] ||
  { echo "$after"; echo "the flash is not the image (sha256 $expected)"; exit 1; }
[ "$(field "$after" version)" = 1148 ] || { echo "$after"; echo "not version 1148"; exit 1; }
[ "$(field "$after" code)" = "flash code" ] || { echo "$after"; echo "not in flash code"; exit 1; }
echo "scheme $scheme: the flash holds the image"
