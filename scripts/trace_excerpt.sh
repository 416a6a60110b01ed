#!/usr/bin/env bash
# The trace excerpt of docs/real-reader.md, made from a real run: velquinctl updates a simulated
# reader (scheme 2, firmware 1140) whose flash reads bit 6 of 0x2345 flipped every time, with
# VELQUIN_TRACE=1. What changes from run to run is normalised (the start's wall-clock time, each
# call's duration); the simulated reader's own notes are left out, as a real library has none;
# tries 2 to 7 of the failing write, like the first, are one line.
# Usage: scripts/trace_excerpt.sh BUILD_DIR             prints the excerpt
#        scripts/trace_excerpt.sh --check BUILD_DIR DOC fails when DOC's excerpt differs
set -euo pipefail
check=""
if [ "${1:-}" = --check ]; then
  check=${3:?usage: trace_excerpt.sh --check BUILD_DIR DOC}
  shift
fi
build=$(cd "${1:?usage: trace_excerpt.sh [--check] BUILD_DIR [DOC]}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"  # also the update lock's directory

excerpt() {
  # A reader state and an update lock of this run's own; no system bus to ask for a block.
  export QDSIM_STATE=$work/reader.state VELQUIN_LOCK_DIR=$work
  "$build/qdsim" reset --scheme 2 --version 0x1140 --no-latency --comeback-ms 0 >/dev/null
  "$build/qdsim" fault flip-bit --address 0x2345 --bit 6 --times always >/dev/null
  local code=0
  VELQUIN_TRACE=1 DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
    "$build/velquinctl" update --yes >"$work/out.txt" 2>"$work/trace.txt" || code=$?
  if [ "$code" != 1 ]; then
    echo "trace_excerpt: velquinctl update ended with $code, not 1 (failed):" >&2
    cat "$work/out.txt" "$work/trace.txt" >&2
    return 1
  fi
  sed -E -e 's/^(trace: started )[0-9T:.-]+Z/\12026-12-18T05:53:55.000Z/' \
         -e 's/ in [0-9]+\.[0-9]+ ms$/ in … ms/' \
         -e 's/^(update_record\([0-9]+\): result: .*; )[0-9]+\.[0-9] s$/\1… s/' "$work/trace.txt" |
    grep -v '^simulated_reader(' |
    awk '
      # The calls of a try are held until its step line says which try it was.
      /^traced_library\(/ { held[n++] = $0; next }
      /: write 0x[0-9a-f]+ \([0-9]+ bytes\) try [2-7]: / {
        if (!trimmed) { print "[... tries 2 to 7 alike ...]"; trimmed = 1 }
        n = 0; next
      }
      { for (i = 0; i < n; i++) print held[i]; n = 0; print }
      END { for (i = 0; i < n; i++) print held[i] }'
}

if [ -z "$check" ]; then
  excerpt
  exit
fi
excerpt >"$work/made.txt"
# The doc's excerpt: the text block after the line that names this script.
awk '/^<!-- made by scripts\/trace_excerpt.sh/ { mark = 1; next }
     mark && /^```text$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$check" >"$work/doc.txt"
if ! diff -u "$work/doc.txt" "$work/made.txt"; then
  echo "trace_excerpt: the excerpt in $check differs from a run's (above: - the doc, + the run);" \
       "make it again with scripts/trace_excerpt.sh $1" >&2
  exit 1
fi
