#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table.
#   bash scripts/bench.sh [BUILD_DIR]        (default build-bench, RelWithDebInfo)
# Google Benchmark programs: one row per benchmark (CPU time per iteration,
# bytes per second; the Memcpy rows are the baselines of the same run).
# job_bench: whole jobs on the virtual scanner (see bench/job_bench.cpp).
# The figures are only as steady as the machine: on a shared one, compare
# rows of the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-bench}
programs=(engine_bench calibration_bench sim_bench scene_bench motor_table_bench)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" -j2 --target "${programs[@]}" job_bench >/dev/null

echo "== Read-out kernels and models (median of 3, CPU time)"
printf '%-20s %-44s %12s %14s\n' program benchmark "time/iter" throughput
for program in "${programs[@]}"; do
  "$build_dir/bench/$program" --benchmark_format=csv --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, -v program="$program" '
      /^name,/ { header = 1; next }
      header && $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        ns = $4 * (($5 == "ms") ? 1e6 : ($5 == "us") ? 1e3 : ($5 == "s") ? 1e9 : 1)
        if (ns >= 1e6) { time = ns / 1e6; unit = "ms" }
        else if (ns >= 1e3) { time = ns / 1e3; unit = "us" }
        else { time = ns; unit = "ns" }
        rate = $6 + 0
        if (rate >= 1e9) tput = sprintf("%.2f GB/s", rate / 1e9)
        else if (rate >= 1e6) tput = sprintf("%.1f MB/s", rate / 1e6)
        else if (rate > 0) tput = sprintf("%.1f kB/s", rate / 1e3)
        else tput = "-"
        printf "%-20s %-44s %9.3g %-2s %14s\n", program, name, time, unit, tput
      }'
done
echo
echo "== Whole jobs on the virtual scanner (the device itself: USB 2.0, about 40 MB/s)"
"$build_dir/bench/job_bench"
