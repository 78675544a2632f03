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

ROUNDS=${ROUNDS:-5}
N=${N:-200}
MARKS=${MARKS:-1}
HOWS=${HOWS:-whole 4 8 16 32}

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
    printf 'round %d: %-6s %9d instructions per map, %6d bytes\n' "$r" "$how" $(((busy - rest) / N)) \
      "$("$program" "$atlas" "$how" "$N" "$MARKS")" | tee -a "$results"
  done
done
awk '
  { k = $3; if (!(k in n)) keys[++nk] = k; n[k]++; v[k, n[k]] = $4; size[k] = $8 }
  END {
    for (x = 1; x <= nk; x++) {
      k = keys[x]; m = n[k]
      for (i = 1; i <= m; i++) a[i] = v[k, i]
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "medians: %-6s %9d instructions per map (%d to %d), %d bytes\n", k, m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2, a[1], a[m], size[k]
    }
  }' "$results"
