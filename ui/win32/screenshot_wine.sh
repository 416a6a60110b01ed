#!/usr/bin/env bash
# Takes the picture of the Windows upgrade dialog for the documents: velquin.exe on its own
# (no reader library beside it, so it shows the dialog as it opens), under wine on a
# virtual X display, with the caption and frame that wine draws itself where no window
# manager runs.
# Usage: screenshot_wine.sh <velquin.exe> <output.png>
# WINE names the build's wine loader (wine64, or the 32-bit wine for a 32-bit build); the
# wine environment (WINEPREFIX, ...) is the build's. Needs xvfb-run, xdotool and
# ImageMagick's import (scripts/deps installs them).
set -euo pipefail

wine=${WINE:?WINE names the wine loader}

if [ "$1" = --shoot ]; then
  tool_exe=$2
  output=$3
  # find_window, wait_window, wait_gone, press, wait_display
  source "$(dirname "$0")/../testing/xdotool_windows.sh"
  wait_display
  "$wine" "$tool_exe" &
  tool=$!
  trap 'kill $tool 2>/dev/null || true' EXIT
  dialog=$(wait_window "Gallowind FW Upgrade Tool ver.1148")
  sleep 2  # its first paint
  import -window "$dialog" "$output"
  press "$dialog" Escape
  wait $tool
  trap - EXIT
  exit 0
fi

tool_exe=$1
output=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tool_exe" "$work/velquin.exe"
"$wine" reg add 'HKCU\Software\Wine\AppDefaults\velquin.exe\X11 Driver' \
  /v Decorated /t REG_SZ /d N /f >/dev/null
(cd "$work" && xvfb-run -a -s '-screen 0 1024x768x24' "$0" --shoot "$work/velquin.exe" "$output")
echo "wrote $output"
