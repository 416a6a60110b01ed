#!/usr/bin/env bash
# The Windows builds' emulator: runs a Windows program under wine. Now and then wine fails to
# start a program at all while many start and end at once: it ends at once with a failing
# status and writes nothing. Such a run is tried again, at most twice, and says so; a program
# that ran (it succeeded or wrote anything) is never run twice.
# Usage: wine_run.sh WINE PROGRAM [ARGUMENT...]
set -uo pipefail
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  # The output goes on as it comes (a test that hangs still shows what it wrote), and a copy
  # is kept to tell whether the program wrote anything.
  exec {to_out}> >(tee "$out")
  out_copier=$!
  exec {to_err}> >(tee "$err" >&2)
  err_copier=$!
  "$@" >&"$to_out" 2>&"$to_err"
  status=$?
  exec {to_out}>&- {to_err}>&-
  wait "$out_copier" "$err_copier"
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  echo "wine_run.sh: $2 ended with status $status without a word (start $attempt of 3)" >&2
done
exit "$status"
