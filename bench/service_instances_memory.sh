#!/usr/bin/env bash
# The memory of 1 and of 4 service instances on one host with the real data,
# for one or more service builds in interleaved rounds: per instance its RSS
# and PSS (the shared pages divided among the processes that map them) from
# /proc/PID/smaps_rollup once it listens, and the host's total (the sum of the
# PSS of the instances). A build whose --help offers --cache-dir is given one
# cache folder for all its instances.
#
#   bench/service_instances_memory.sh
#   BUILDS="/tmp/old/build build" ROUNDS=5 bench/service_instances_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

ROUNDS=${ROUNDS:-5}
bench_service_builds

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/smaps_rollup"; }

# Starts $2 instances of build $1, waits until each listens, prints
# "rss_per_instance pss_per_instance pss_total" in MiB (the medians over the
# instances), then stops them.
measure() {
  local b=$1 n=$2 i flags=()
  local cache="$BENCH_TMP/cache-$(echo "$b" | md5sum | cut -c1-8)"
  "$b/service/vimbrel-service" --help | grep -q -- --cache-dir && flags=(--cache-dir "$cache")
  local started=("${BENCH_PIDS[@]}")
  local mine=()
  for ((i = 0; i < n; i++)); do
    BUILD=$b bench_start_service "${flags[@]}"
    mine+=("${BENCH_PIDS[-1]}")
  done
  local rss=() pss=() total=0 p
  for p in "${mine[@]}"; do
    rss+=("$(kib "$p" Rss)")
    pss+=("$(kib "$p" Pss)")
    total=$((total + $(kib "$p" Pss)))
  done
  printf '%s %s %s\n' \
    "$(printf '%s\n' "${rss[@]}" | awk '{ s += $1 } END { printf "%.1f", s / NR / 1024 }')" \
    "$(printf '%s\n' "${pss[@]}" | awk '{ s += $1 } END { printf "%.1f", s / NR / 1024 }')" \
    "$(awk -v t="$total" 'BEGIN { printf "%.1f", t / 1024 }')"
  for p in "${mine[@]}"; do kill "$p"; done
  for p in "${mine[@]}"; do wait "$p" 2>/dev/null || true; done
  BENCH_PIDS=("${started[@]}")
}

results="$BENCH_TMP/results"
: >"$results"
echo "$ROUNDS rounds; builds: ${builds[*]}"
bench_load
for ((r = 1; r <= ROUNDS; r++)); do
  for n in 1 4; do
    for b in "${builds[@]}"; do
      echo "$b $n $(measure "$b" "$n")" >>"$results"
    done
  done
done
bench_load
printf '| build | instances | RSS per instance (MiB) | PSS per instance (MiB) | host total, sum of PSS (MiB) |\n|---|---|---|---|---|\n'
for b in "${builds[@]}"; do
  for n in 1 4; do
    row() { awk -v b="$b" -v n="$n" -v c="$1" '$1 == b && $2 == n { print $c }' "$results" | bench_stats "%.1f"; }
    echo "| $b | $n | $(row 3) | $(row 4) | $(row 5) |"
  done
done
