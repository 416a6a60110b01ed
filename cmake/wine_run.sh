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
  "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  echo "wine_run.sh: $2 ended with status $status without a word (start $attempt of 3)" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
