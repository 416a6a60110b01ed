#!/usr/bin/env bash
# What velquinctl costs against what the dialog does for the same, measured in one run:
#   update:    `velquinctl update --yes --json` through libQdCRLib.so with a real reader's
#              latency, against what the dialog's START runs for the same scheme
#              (BM_DialogUpdateThroughSharedLibrary of build/benchmarks/sim_benchmark); target
#              at most 1.01 times; beside it the CPU velquinctl spent, as a share of its time
#              (its own cost beyond the waits and the reader's latency; target below 1 %);
#   status:    `velquinctl status --json` on such a reader against one poll of the dialog's
#              worker that finds the reader and reads its version
#              (BM_DialogPollThroughSharedLibrary); target at most 1;
#   --version: `velquinctl --version` against a dynamically linked C++ hello-world (hyperfine);
#              target at most 1.5.
# Usage: app/ctl_benchmark.sh [BUILD_DIR] [UPDATE_RUNS] [RUNS]
# Each reader's state and update lock are this run's own, in a temporary directory.
# velquinctl runs as the package installs it: stripped, beside the stripped device library it
# loads from its own directory. The library's digest goes into the update's record, and a build
# tree's copy is mostly debug information (10 MB against 0.4 MB), which no installation has.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
update_runs=${2:-1}
runs=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QDSIM_STATE=$work/reader.state VELQUIN_LOCK_DIR=$work
mkdir "$work/installed"
cp "$build/velquinctl" "$build/libQdCRLib.so" "$work/installed/"
strip "$work/installed/velquinctl" "$work/installed/libQdCRLib.so"
ctl=$work/installed/velquinctl

# mean and CPU (user + system) in seconds from hyperfine's CSV:
# command,mean,stddev,median,user,system,min,max
hyperfine_row() {  # csv, row
  awk -F, -v row="$2" 'NR == row + 1 { print $2, $5 + $6 }' "$1"
}
# A counter or the real time (in its unit) of one benchmark from Google Benchmark's CSV.
benchmark_value() {  # csv, name, column
  awk -F, -v name="\"$2\"" -v column="$3" 'NR > 1 && $1 == name {
    for (i = 1; i <= NF; i++) if (header[i] == column) print $i }
    NR == 1 { for (i = 1; i <= NF; i++) { header[i] = $i; gsub(/"/, "", header[i]) } }' "$1"
}
# The header row of Google Benchmark's CSV comes after its context lines.
sim_benchmark() {  # filter, csv
  "$build/benchmarks/sim_benchmark" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null |
    sed -n '/^name,/,$p' >"$2"
}

echo "update against the dialog's START, through libQdCRLib.so with a real reader's latency:"
for scheme in 0 1 2; do
  hyperfine --shell=none --runs "$update_runs" --export-csv "$work/update$scheme.csv" \
    --prepare "$build/qdsim reset --scheme $scheme" \
    "$ctl update --yes --json" >/dev/null
  sim_benchmark "BM_DialogUpdateThroughSharedLibrary/$scheme/" "$work/dialog$scheme.csv"
  read -r ctl_wall ctl_cpu < <(hyperfine_row "$work/update$scheme.csv" 1)
  dialog_wall=$(benchmark_value "$work/dialog$scheme.csv" "BM_DialogUpdateThroughSharedLibrary/$scheme/iterations:1" wall_s)
  awk -v s="$scheme" -v c="$ctl_wall" -v u="$ctl_cpu" -v d="$dialog_wall" 'BEGIN {
    printf "  scheme %s: velquinctl %.3f s, the dialog'\''s START %.3f s: %.4f times (target <= 1.01); velquinctl'\''s CPU %.3f s, %.2f %% of its time (target < 1 %%)\n", s, c, d, c / d, u, 100 * u / c
  }'
done

echo "status against one poll of the dialog, with a real reader's latency:"
"$build/qdsim" reset --scheme 2 >/dev/null
hyperfine --shell=none --warmup 5 --runs "$runs" --export-csv "$work/status.csv" \
  "$ctl status --json" >/dev/null
sim_benchmark 'BM_DialogPollThroughSharedLibrary' "$work/poll.csv"
read -r status_wall status_cpu < <(hyperfine_row "$work/status.csv" 1)
poll_ms=$(benchmark_value "$work/poll.csv" BM_DialogPollThroughSharedLibrary/real_time real_time)
poll_cpu_ms=$(benchmark_value "$work/poll.csv" BM_DialogPollThroughSharedLibrary/real_time cpu_time)
awk -v w="$status_wall" -v c="$status_cpu" -v p="$poll_ms" -v pc="$poll_cpu_ms" 'BEGIN {
  printf "  velquinctl status %.2f ms (CPU %.2f ms), one poll %.2f ms (CPU %.2f ms): %.3f times (target <= 1)\n", 1000 * w, 1000 * c, p, pc, 1000 * w / p
}'

echo "start-up against a dynamically linked C++ hello-world:"
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$work/hello.cpp"
c++ -O2 -o "$work/hello++" "$work/hello.cpp"
hyperfine --shell=none --warmup 50 --runs "$((runs * 5))" --export-csv "$work/version.csv" \
  "$ctl --version" "$work/hello++" >/dev/null
read -r version_wall _ < <(hyperfine_row "$work/version.csv" 1)
read -r hello_wall _ < <(hyperfine_row "$work/version.csv" 2)
awk -v v="$version_wall" -v h="$hello_wall" 'BEGIN {
  printf "  velquinctl --version %.3f ms, dynamic C++ hello %.3f ms: %.2f times (target <= 1.5)\n", 1000 * v, 1000 * h, v / h
}'
