#!/usr/bin/env bash
# scripts/test's summary line from real CTest output: skipped tests (by exit code, by output,
# and inside a binary run whole) are counted and named apart from the passed ones, and the
# recorded restarts are counted and named; a clean run says "restarts: 0".
set -euo pipefail
source "$(dirname "$0")/test_summary.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The run's own records (scripts/test exports them to every test) are never read nor cleared
# here: binaries running beside this test write to them.
VELQUIN_SKIP_LOG=$work/skips
VELQUIN_RESTART_LOG=$work/restarts
: >"$VELQUIN_SKIP_LOG"
: >"$VELQUIN_RESTART_LOG"

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(summary NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME Suite.AlsoPasses COMMAND true)
add_test(NAME Suite.SkipsByCode COMMAND sh -c "exit 77")
set_tests_properties(Suite.SkipsByCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips_by_output COMMAND sh -c "echo 'not run: no wine'")
set_tests_properties(skips_by_output PROPERTIES SKIP_REGULAR_EXPRESSION "not run: ")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
(cd "$work/build" && ctest) >"$work/ctest.log"

# expect, failures
source "$(dirname "$0")/expect.sh"

: >"$VELQUIN_RESTART_LOG"
count_tests default "$work/ctest.log"
expect "a run without restarts" \
  "tests: 2 passed, 0 failed, 2 skipped; skipped: Suite.SkipsByCode (default), skips_by_output (default); restarts: 0" \
  "$(summary_line)"

printf '%s\n' "dialog_e2e_under_wine_scheme1: wine could not start velquin.exe" \
  "DialogEndToEnd.Idle: the display refused the tool" >"$VELQUIN_RESTART_LOG"
count_tests asan "$work/ctest.log"
not_run+=("windows-x86 (this kernel cannot run 32-bit programs)")
expect "two presets, restarts and a build not run" \
  "tests: 4 passed, 0 failed, 4 skipped; skipped: Suite.SkipsByCode (default), skips_by_output (default), Suite.SkipsByCode (asan), skips_by_output (asan); restarts: 2 (dialog_e2e_under_wine_scheme1, DialogEndToEnd.Idle); not run: windows-x86 (this kernel cannot run 32-bit programs)" \
  "$(summary_line)"

# A Windows binary ran whole as one test and skipped one of its tests inside.
: >"$VELQUIN_RESTART_LOG"
echo "StateFile.ALinkIsRefused in state_file_test.exe" >"$VELQUIN_SKIP_LOG"
passed=0 skipped=() not_run=()
count_tests windows-x64 "$work/ctest.log"
expect "a test skipped inside a binary that ran whole" \
  "tests: 2 passed, 0 failed, 3 skipped; skipped: Suite.SkipsByCode (windows-x64), skips_by_output (windows-x64), StateFile.ALinkIsRefused in state_file_test.exe (windows-x64); restarts: 0" \
  "$(summary_line)"
expect "the skip record is taken once" "" "$(cat "$VELQUIN_SKIP_LOG")"

[ "$failures" -eq 0 ] || exit 1
echo "summary lines as expected"
