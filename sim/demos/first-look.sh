#!/bin/sh
# The simulated reader without the tool: look at it, pull it out, plug it in, break it.
# Run it from the source folder: sim/demos/first-look.sh [BUILD_DIR]
# It resets your simulated reader ($QDSIM_STATE, else the default state).
set -e
build=${1:-build}
"$build/qdsim" reset --scheme 1 --version 0x1140
"$build/qdsim" status | grep -E '^(plugged|code|scheme|version):'
"$build/qdsim" unplug
"$build/qdsim" status | grep '^plugged:'
"$build/qdsim" plug
"$build/qdsim" fault status-unreadable --at 2 --times always
"$build/qdsim" status | sed -n '/^faults:/,$p'
