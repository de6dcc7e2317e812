#!/usr/bin/env bash
# Runs every benchmark program of a build with repetitions and prints one
# table: the median of each benchmark and its counters. A program that fails
# or a benchmark that reports an error is marked and the run goes on; the
# exit status is then 1.   scripts/bench.sh [build-folder] [repetitions]
set -uo pipefail
build=${1:-build}
reps=${2:-10}
shopt -s nullglob
programs=("$build"/bin/*_bench)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bin (configure with -DKV_BENCH=ON and build)" >&2
  exit 1
fi

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
printf 'date %s; host %s, %s cores (%s); load %s\n\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(uname -n)" \
  "$(nproc)" "${cpu:-unknown CPU}" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %14s  %s\n' "benchmark" "median" "counters"

# Google Benchmark's JSON has one "key": value per line: the medians, each
# with its time and unit, any counters of its own, or an error.
table() {
  awk '
    function flush() {
      if (name == "") return
      if (error != "") printf "%-52s %14s  %s\n", name, "FAILED", error
      else if (aggregate == "median" || aggregate == "") printf "%-52s %10.3f %-3s  %s\n", name, time, unit, counters
      name = ""; aggregate = ""; error = ""; counters = ""
    }
    function value(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
    /^  "benchmarks": \[/ { inside = 1; next }
    !inside { next }
    /^    \{/ { flush(); next }
    /^      "run_name":/ { name = value($0); next }
    /^      "name":/ { if (name == "") name = value($0); next }
    /^      "aggregate_name":/ { aggregate = value($0); next }
    /^      "error_message":/ { error = value($0); next }
    /^      "real_time":/ { time = value($0) + 0; next }
    /^      "time_unit":/ { unit = value($0); next }
    /^      "(family_index|per_family_instance_index|run_type|repetitions|repetition_index|threads|iterations|cpu_time|aggregate_unit|error_occurred|label)":/ { next }
    /^      "[^"]+":/ { key = $0; sub(/^ *"/, "", key); sub(/".*/, "", key); counters = counters sprintf("%s=%g ", key, value($0) + 0); next }
    END { flush() }
  '
}

failed=0
for p in "${programs[@]}"; do
  out=$("$p" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
        --benchmark_format=json 2>/dev/null)
  status=$?
  printf '%s\n' "$out" | table
  if printf '%s\n' "$out" | grep -q '"error_occurred": true'; then failed=1; fi
  if [ $status -ne 0 ]; then
    printf '%-52s %14s  exit status %d\n' "$(basename "$p")" "FAILED" "$status"
    failed=1
  fi
done
exit $failed
