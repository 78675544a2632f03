#!/usr/bin/env bash
# Line scan of a generated 1 GB location page: our scanner (one event per
# matching line, the host pumped after every read) against GNU grep -c on the
# same file and pattern, both reading from the page cache. Prints the best of
# RUNS runs of each, the throughputs and their ratio.
#
#   bench/grep_vs_gnu.sh                 # builds into build/bench
#   BUILD=build/mine PAGE=/tmp/p.htm RUNS=7 bench/grep_vs_gnu.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/bench}
PAGE=${PAGE:-/tmp/vimbrel-bench-page.htm}
BYTES=${BYTES:-1073741824}
RUNS=${RUNS:-5}
PATTERN='http://127.0.0.1:8053/'  # the map service base as the scan pattern

cmake -S . -B "$BUILD" -DVIMBREL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_grep_scan bench_make_page -j2 >/dev/null

if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
size=$(stat -c %s "$PAGE")
cat "$PAGE" >/dev/null  # into the page cache

# Best wall time of RUNS runs, in nanoseconds; the command's output is captured
# (GNU grep stops early when its output is /dev/null).
best() {
  local best_ns="" out start end
  for ((i = 0; i < RUNS; i++)); do
    start=$(date +%s%N)
    out=$("$@")
    end=$(date +%s%N)
    if [[ -z $best_ns || $((end - start)) -lt $best_ns ]]; then best_ns=$((end - start)); fi
  done
  echo "$best_ns $out"
}

read -r grep_ns grep_count < <(best env LC_ALL=C grep -c "$PATTERN" "$PAGE")
read -r ours_ns ours_count < <(best "$BUILD/bench/bench_grep_scan" "$PATTERN" "$PAGE" 2>/dev/null)

if [[ $grep_count != "$ours_count" ]]; then
  echo "matching lines differ: grep $grep_count, ours $ours_count" >&2
  exit 1
fi
awk -v size="$size" -v g="$grep_ns" -v o="$ours_ns" -v n="$ours_count" 'BEGIN {
  printf "page: %.2f GB, %d matching lines\n", size / 1e9, n
  printf "GNU grep -c (LC_ALL=C): %8.1f ms  %6.2f GB/s\n", g / 1e6, size / g
  printf "vimbrel scan:           %8.1f ms  %6.2f GB/s\n", o / 1e6, size / o
  printf "ratio (ours/grep throughput): %.2fx  (target: at least 2.0x)\n", g / o
}'
