#!/usr/bin/env bash
# Instructions (callgrind) to encode one map with random marks on the
# service's base map: the whole picture at once (encodeGif, as before the
# bands) against BandedImage at several band heights, and the size of a map.
# Each figure is the difference of a run of N maps and a run of none, over N.
#
#   bench/map_encode_instructions.sh
#   HOWS="whole 4 8 16 32" N=200 MARKS=1 ROUNDS=5 bench/map_encode_instructions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 N=200 MARKS=1 "HOWS=whole 4 8 16 32"

bench_need valgrind
bench_need_data
bench_build bench_map_encode_count
program="$BUILD/bench/bench_map_encode_count"
atlas=data/countries-110m.json

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$BENCH_TMP/cg.out" "$program" "$atlas" "$1" "$2" "$MARKS" >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$BENCH_TMP/cg.out"
}

echo "$N maps with $MARKS random marks per run, $ROUNDS rounds"
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  for how in $HOWS; do
    rest=$(instructions "$how" 0)
    busy=$(instructions "$how" "$N")
    per=$(((busy - rest) / N)) bytes=$("$program" "$atlas" "$how" "$N" "$MARKS")
    printf 'round %d: %-6s %9d instructions per map, %6d bytes\n' "$r" "$how" "$per" "$bytes"
    printf '%s\tinstructions_per_map=%d\tbytes=%d\n' "$how" "$per" "$bytes" >>"$results"
  done
done
echo "medians [ranges]:"
bench_summary "$results" instructions_per_map=%.0f bytes=%.0f
