#!/usr/bin/env bash
# wine_run.sh starts a program again only after wine's own words that it could not start it,
# and records each restart; any other end counts at once: silence with a failing status, a
# missing DLL as wine's loader reports it, a crash. Each case's loader (a stand-in for wine
# that marks each start and ends as the case says) runs the case's program; with the real
# wine and a Windows program given, that program (which marks its start in the file named by
# its argument and ends with status 3 without a word) must be started once only.
# Usage: wine_run_test.sh [WINE SILENT_EXIT_EXE]
set -euo pipefail
wine_run=$(dirname "$0")/wine_run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in for wine: marks the start in the file named by its last argument, then ends as
# its first start, or as every later one, should.
stand_in() {  # name, first end, later end (shell code)
  cat >"$work/$1" <<LOADER
#!/usr/bin/env bash
mark=\${@: -1}
echo started >>"\$mark"
if [ "\$(wc -l <"\$mark")" -eq 1 ]; then $2; else $3; fi
LOADER
  chmod +x "$work/$1"
}
stand_in server_lost 'echo "wine client error:2c: write: Bad file descriptor" >&2; exit 1' \
  'echo "[  PASSED  ] 1 test."; exit 0'
stand_in server_never_there \
  'echo "wine: a wine server seems to be running, but I cannot connect to it." >&2; exit 1' \
  'echo "wine: a wine server seems to be running, but I cannot connect to it." >&2; exit 1'
stand_in silent 'exit 3' 'exit 0'
stand_in missing_dll \
  'echo "0024:err:module:import_dll Library QdCRLib.dll (which is needed by L\"Z:\\\\t.exe\") not found" >&2; exit 53' \
  'exit 0'
stand_in crash 'kill -SEGV $$' 'exit 0'
stand_in wrote_then_server_lost \
  'echo "Running main() from gtest_main.cc"; echo "wine client error:2c: read: EOF" >&2; exit 1' \
  'exit 0'
stand_in fails_with_a_word 'echo "FAILED" >&2; exit 1' 'exit 0'

failures=0
# Runs one case: loader, program, expected status, starts and recorded restarts.
check() {  # case, loader, program, status, starts, restarts
  local mark=$work/$1.starts log=$work/$1.restarts status=0 starts restarts
  : >"$mark"
  : >"$log"
  VELQUIN_RESTART_LOG=$log bash "$wine_run" "$2" "$3" --gtest_filter="Case.$1" "$mark" \
    >"$work/$1.out" 2>&1 || status=$?
  starts=$(wc -l <"$mark")
  restarts=$(wc -l <"$log")
  if [ "$status" != "$4" ] || [ "$starts" != "$5" ] || [ "$restarts" != "$6" ]; then
    echo "FAIL: $1: status $status, $starts start(s), $restarts restart(s) recorded;" \
      "expected status $4, $5 start(s), $6 restart(s). Its output:" >&2
    sed 's/^/  | /' "$work/$1.out" >&2
    failures=$((failures + 1))
  elif [ "$6" -gt 0 ] && ! grep -q "^Case.$1: wine could not start" "$log"; then
    echo "FAIL: $1: the restart is recorded without the test's name:" >&2
    sed 's/^/  | /' "$log" >&2
    failures=$((failures + 1))
  else
    echo "$1: status $status after $starts start(s), $restarts restart(s) recorded"
  fi
}

#     case                    loader                         program  status starts restarts
check server_lost             "$work/server_lost"            t.exe    0      2      1
check server_never_there      "$work/server_never_there"     t.exe    1      3      2
check silent                  "$work/silent"                 t.exe    3      1      0
check missing_dll             "$work/missing_dll"            t.exe    53     1      0
check crash                   "$work/crash"                  t.exe    139    1      0
check wrote_then_server_lost  "$work/wrote_then_server_lost" t.exe    1      1      0
check fails_with_a_word       "$work/fails_with_a_word"      t.exe    1      1      0
if [ $# -eq 2 ]; then
  # A Windows program that dies without a word, under the real wine.
  check windows_silent_exit "$1" "$2" 3 1 0
fi

[ "$failures" -eq 0 ] || exit 1
