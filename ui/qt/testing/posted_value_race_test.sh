#!/usr/bin/env bash
# The ThreadSanitizer build reports the deliberate race of posted_value_race (a value that the
# worker posts and the dialog reads, unordered) although the suppression file is in force.
# Usage: posted_value_race_test.sh PROGRAM SUPPRESSIONS
set -uo pipefail
program=${1:?usage: posted_value_race_test.sh PROGRAM SUPPRESSIONS}
suppressions=${2:?usage: posted_value_race_test.sh PROGRAM SUPPRESSIONS}
output=$(TSAN_OPTIONS="suppressions=$suppressions:halt_on_error=0:exitcode=66" "$program" 2>&1)
status=$?
if [ "$status" -eq 66 ] && grep -q 'WARNING: ThreadSanitizer: data race' <<<"$output" &&
  grep -q 'SUMMARY: ThreadSanitizer: data race .*posted_value_race.cpp' <<<"$output"; then
  echo "reported: the race between the worker's write and the dialog's read"
  exit 0
fi
echo "$output"
echo "FAIL: exit status $status; the race of the posted value was not reported under" \
  "$suppressions" >&2
exit 1
