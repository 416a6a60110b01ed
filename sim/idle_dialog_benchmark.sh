#!/usr/bin/env bash
# What an idle upgrade dialog costs against the simulated reader: the tool runs with its
# dialog open and the reader found, and nobody presses START. Over SECONDS (default 10) it
# prints the CPU time of the tool's process (utime + stime of /proc/PID/stat) as a share of
# one core, the bytes it wrote (write_bytes, cancelled_write_bytes and wchar of
# /proc/PID/io) and the calls it made (from the state's call counter).
# With VELQUIN_TRACE=1 in the environment it also prints how much trace the idle dialog
# writes to standard error over SECONDS, and that per hour (the polls are summarised once a
# minute, so give it a few minutes: 300 s shows five summaries).
# Usage: [VELQUIN_TRACE=1] sim/idle_dialog_benchmark.sh BUILD_DIR [SECONDS]
# The reader's state is a fresh one in a temporary directory; the dialog runs on Qt's
# offscreen platform, so no display is needed.
set -euo pipefail
build=$(cd "${1:?usage: idle_dialog_benchmark.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-10}
work=$(mktemp -d)
tool=""
cleanup() {
  if [ -n "$tool" ]; then kill "$tool" 2>/dev/null || true; wait "$tool" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The reader's state and the update lock of this run's own.
export QDSIM_STATE=$work/reader.state VELQUIN_LOCK_DIR=$work
"$build/qdsim" reset >/dev/null

QT_QPA_PLATFORM=offscreen "$build/velquin" >"$work/tool.out" 2>"$work/trace.txt" &
tool=$!
sleep 3  # the dialog opens and finds the reader
kill -0 "$tool" 2>/dev/null || {
  echo "the tool ended early:" >&2; cat "$work/tool.out" "$work/trace.txt" >&2; exit 1
}

# Clean pages to start from: a page the tool dirties then counts in write_bytes (once, until
# the kernel writes it back), not one that reset left dirty.
sync "$work"/reader.state*

ticks() { awk '{print $14 + $15}' "/proc/$tool/stat"; }
io() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$tool/io"; }
calls() { "$build/qdsim" status | awk '/^calls logged:/ {print $3}'; }
trace_size() { stat -c %s "$work/trace.txt"; }
trace_lines() { wc -l <"$work/trace.txt"; }
t0=$(ticks); w0=$(io write_bytes); c0=$(io cancelled_write_bytes); x0=$(io wchar); n0=$(calls)
b0=$(trace_size); l0=$(trace_lines)
start=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); w1=$(io write_bytes); c1=$(io cancelled_write_bytes); x1=$(io wchar); n1=$(calls)
b1=$(trace_size); l1=$(trace_lines)
end=$(date +%s.%N)
awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$start" -v e="$end" -v w=$((w1 - w0)) \
    -v c=$((c1 - c0)) -v x=$((x1 - x0)) -v n=$((n1 - n0)) 'BEGIN {
  d = e - s
  printf "idle dialog over %.1f s: CPU %.1f %% of one core; %d calls (%.0f per second)\n", d, 100 * t / hz / d, n, n / d
  printf "written: write_bytes %d B (%.1f KiB), cancelled_write_bytes %d B, wchar %d B\n", w, w / 1024, c, x
}'
if [ "${VELQUIN_TRACE:-}" = 1 ]; then
  awk -v s="$start" -v e="$end" -v b=$((b1 - b0)) -v l=$((l1 - l0)) 'BEGIN {
    d = e - s
    printf "trace: %d lines, %d B in %.1f s; per hour %.0f lines, %.1f KiB\n", l, b, d, l * 3600 / d, b * 3600 / d / 1024
  }'
fi
