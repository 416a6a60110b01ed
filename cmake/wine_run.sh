#!/usr/bin/env bash
# The Windows builds' emulator: runs a Windows program under wine. Now and then wine fails to
# start a program at all while many start and end at once. Such a run is started again, at
# most twice, only when wine said so in its own words (its error channel is on: the build
# sets WINEDEBUG to keep it) and the program wrote nothing; every restart is recorded
# (scripts/record_restart.sh). Any other end counts as it is, at once: an exit code, a crash,
# a missing DLL, or silence. The tests a GoogleTest binary skipped are recorded too.
# Usage: wine_run.sh WINE PROGRAM [ARGUMENT...]
set -uo pipefail
source "$(dirname "$0")/../scripts/record_restart.sh"
source "$(dirname "$0")/../scripts/record_skips.sh"

# wine's own words when it could not start a program: its client lost or never reached the
# prefix's wineserver, or its loader could not set the process up.
start_failure='^wine client error:'
start_failure+='|^wine: a wine server seems to be running, but I cannot connect'
start_failure+='|^wine: could not exec wineserver|^wine: failed to initialize'

# The test as CTest names it: GoogleTest's filter when one is given, else the program.
test_name=${2##*[/\\]}
whole_binary=1
for argument in "$@"; do
  case $argument in --gtest_filter=*) test_name=${argument#--gtest_filter=} whole_binary=0 ;; esac
done

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  # The output goes on as it comes (a test that hangs still shows what it wrote), and a copy
  # is kept to tell whether the program wrote anything and to read wine's words.
  exec {to_out}> >(tee "$out")
  out_copier=$!
  exec {to_err}> >(tee "$err" >&2)
  err_copier=$!
  "$@" >&"$to_out" 2>&"$to_err"
  status=$?
  exec {to_out}>&- {to_err}>&-
  wait "$out_copier" "$err_copier"
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 3 ] || [ -s "$out" ] ||
    ! grep -Eq "$start_failure" "$err"; then
    break
  fi
  record_restart "$test_name" "wine could not start $2 (start $attempt of 3): $(grep -Em1 "$start_failure" "$err")"
done
# A single test (--gtest_filter) is CTest's own to mark skipped.
if [ "$whole_binary" -eq 1 ]; then
  record_skipped_tests "$out" "$test_name"
fi
exit "$status"
