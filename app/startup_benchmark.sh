#!/usr/bin/env bash
# Start-up cost of command-line mode: `velquin -showver` (no dialog, no reader) against a
# dynamically linked C++ hello-world (the floor of any program that, like this one, uses the
# shared C++ runtime), measured with hyperfine in one run; a statically linked C hello-world
# is shown beside them. Prints the times and the ratio to the C++ hello-world; the target is
# at most 1.5.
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
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$work/hello.cpp"
c++ -O2 -o "$work/hello++" "$work/hello.cpp"

cd "$work"
hyperfine --shell=none --warmup 100 --runs "$runs" --export-csv times.csv \
  --command-name "velquin -showver" './velquin -showver' \
  --command-name "static hello" ./hello \
  --command-name "dynamic C++ hello" ./hello++
# times.csv: command,mean,stddev,median,user,system,min,max (seconds)
awk -F, 'NR == 2 { tm = $2; td = $4 } NR == 3 { hm = $2; hd = $4 } NR == 4 { cm = $2; cd = $4 }
  END {
    printf "velquin -showver:  mean %.3f ms, median %.3f ms\n", tm * 1000, td * 1000
    printf "dynamic C++ hello: mean %.3f ms, median %.3f ms\n", cm * 1000, cd * 1000
    printf "static hello:      mean %.3f ms, median %.3f ms\n", hm * 1000, hd * 1000
    printf "ratio to the dynamic C++ hello: %.2f (mean), %.2f (median); target <= 1.5\n", tm / cm, td / cd
  }' times.csv
