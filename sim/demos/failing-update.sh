#!/bin/sh
# A failing update, then a good one. Run it from the source folder:
#   sim/demos/failing-update.sh [BUILD_DIR]
# It resets your simulated reader ($QDSIM_STATE, else the default state), opens the dialog
# and presses START and OK itself (xdotool); under `xvfb-run -a` it runs unseen.
set -e
build=${1:-build}
"$build/qdsim" reset --scheme 2 --version 0x1140
# Every write fails, and so does each of the tool's retries:
"$build/qdsim" fault fail --op QDWriteFlash2 --times always
ui/qt/dialog_e2e.sh "$build"
"$build/qdsim" status | grep -E '^(code|version|flash image valid):'
"$build/qdsim" clear-faults
ui/qt/dialog_e2e.sh "$build"
"$build/qdsim" status | grep -E '^(code|version|flash image valid):'
