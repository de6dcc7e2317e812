#!/usr/bin/env bash
# Runs every benchmark program of a build with repetitions and prints the
# median of each benchmark.   scripts/bench.sh [build-folder] [repetitions]
set -euo pipefail
build=${1:-build}
reps=${2:-10}
shopt -s nullglob
programs=("$build"/bin/*_bench)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bin (configure with -DKV_BENCH=ON and build)" >&2
  exit 1
fi
printf '%-40s %14s\n' "benchmark" "median"
for p in "${programs[@]}"; do
  "$p" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
       --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { name=$1; gsub(/"/, "", name); sub(/_median$/, "", name);
                                 printf "%-40s %10.3f %s\n", name, $3, $5 }'
done
