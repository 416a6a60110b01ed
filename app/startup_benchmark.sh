#!/usr/bin/env bash
# Start-up cost of command-line mode: `velquin -showver` (no dialog, no reader) against a
# statically linked hello-world, measured with hyperfine. Prints both times and their ratio;
# the target is at most 2.
# Usage: app/startup_benchmark.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tool alone in a scratch directory: its INI file and its log stay there.
cp "$build/velquin" "$work/"
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$work/hello.c"
cc -O2 -static -o "$work/hello" "$work/hello.c"

cd "$work"
hyperfine --shell=none --warmup 100 --runs "$runs" --export-csv times.csv \
  --command-name "velquin -showver" './velquin -showver' \
  --command-name "static hello" ./hello
# times.csv: command,mean,stddev,median,user,system,min,max (seconds)
awk -F, 'NR == 2 { tm = $2; td = $4 } NR == 3 { hm = $2; hd = $4 }
  END {
    printf "velquin -showver: mean %.3f ms, median %.3f ms\n", tm * 1000, td * 1000
    printf "static hello:     mean %.3f ms, median %.3f ms\n", hm * 1000, hd * 1000
    printf "ratio: %.2f (mean), %.2f (median); target <= 2\n", tm / hm, td / hd
  }' times.csv
