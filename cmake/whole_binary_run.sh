#!/usr/bin/env bash
# Runs a GoogleTest binary whole, as one CTest test (the sanitizer builds' way: each start of
# an instrumented program costs more than most of its tests), with its output as it comes.
# The tests it skipped are recorded (scripts/record_skips.sh); its status is passed on.
# Usage: whole_binary_run.sh BINARY [ARGUMENT...]
set -uo pipefail
source "$(dirname "$0")/../scripts/record_skips.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" | tee "$out"
status=${PIPESTATUS[0]}
record_skipped_tests "$out" "${1##*/}"
exit "$status"
