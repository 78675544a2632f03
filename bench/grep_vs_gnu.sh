#!/usr/bin/env bash
# Line scan of a generated 1 GB location page: our scanner (one event per
# matching line, the host pumped after every read) against GNU grep -c on the
# same file and pattern, both reading from the page cache. Runs them in turn,
# RUNS times each; prints the best wall and CPU times of each, the throughputs
# and their ratio.
#
#   bench/grep_vs_gnu.sh                 # builds into build/bench
#   BUILD=build/mine PAGE=/tmp/p.htm RUNS=7 bench/grep_vs_gnu.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs PAGE=/tmp/vimbrel-bench-page.htm BYTES=1073741824 RUNS=5
PATTERN='http://127.0.0.1:8053/'  # the map service base as the scan pattern

bench_build bench_grep_scan bench_make_page

if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
size=$(stat -c %s "$PAGE")
cat "$PAGE" >/dev/null  # into the page cache

# One run: "wall_ns cpu_ms output". The output is captured, never sent to
# /dev/null (GNU grep stops early when its output is /dev/null); CPU time is
# user + system from /usr/bin/time when it is there.
one() {
  local start end out cpu=0
  start=$(date +%s%N)
  if [[ -x /usr/bin/time ]]; then
    out=$(/usr/bin/time -o "$PAGE.time" -f '%U %S' "$@")
    cpu=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$PAGE.time")
  else
    out=$("$@")
  fi
  end=$(date +%s%N)
  echo "$((end - start)) $cpu $out"
}

# RUNS runs of each, interleaved so both see the same machine; the best of each.
grep_ns="" ours_ns="" grep_cpu="" ours_cpu=""
for ((i = 0; i < RUNS; i++)); do
  read -r ns cpu grep_count < <(one env LC_ALL=C grep -c "$PATTERN" "$PAGE")
  [[ -z $grep_ns || $ns -lt $grep_ns ]] && grep_ns=$ns
  [[ -z $grep_cpu || $cpu -lt $grep_cpu ]] && grep_cpu=$cpu
  read -r ns cpu ours_count < <(one "$BUILD/bench/bench_grep_scan" "$PATTERN" "$PAGE" 2>/dev/null)
  [[ -z $ours_ns || $ns -lt $ours_ns ]] && ours_ns=$ns
  [[ -z $ours_cpu || $cpu -lt $ours_cpu ]] && ours_cpu=$cpu
done
rm -f "$PAGE.time"

if [[ $grep_count != "$ours_count" ]]; then
  echo "matching lines differ: grep $grep_count, ours $ours_count" >&2
  exit 1
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; best of $RUNS interleaved runs each"
awk -v size="$size" -v g="$grep_ns" -v o="$ours_ns" -v gc="$grep_cpu" -v oc="$ours_cpu" -v n="$ours_count" 'BEGIN {
  printf "page: %.2f GB, %d matching lines\n", size / 1e9, n
  printf "GNU grep -c (LC_ALL=C): %8.1f ms  %6.2f GB/s  (CPU %6d ms)\n", g / 1e6, size / g, gc
  printf "vimbrel scan:           %8.1f ms  %6.2f GB/s  (CPU %6d ms)\n", o / 1e6, size / o, oc
  printf "ratio (ours/grep throughput): %.2fx wall", g / o
  if (oc > 0) printf ", %.2fx CPU time", gc / oc
  printf "  (target: at least 2.0x)\n"
}'
