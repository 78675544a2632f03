#!/usr/bin/env bash
# The whole map arrival (bench_arrival_count: file, decode, blend, both pane
# pictures) of two or more builds side by side, to see what a change to one of
# them costs or saves. Per build and map, over ROUNDS rounds in which the
# builds take turns going first: CPU time and page faults per arrival
# (/usr/bin/time, N runs less 1 run) and instructions per arrival (callgrind,
# NCG runs less 1 run); median and range.
#
#   bench/map_arrival_builds.sh build/before build/after
#   ROUNDS=7 N=2000 bench/map_arrival_builds.sh build/a build/b
#
# Each build must hold bench/bench_arrival_count (-DVIMBREL_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

(($# >= 2)) || { echo "usage: $0 BUILD BUILD..." >&2; exit 2; }
bench_need valgrind /usr/bin/time
for b in "$@"; do
  [[ -x $b/bench/bench_arrival_count ]] || { echo "$b/bench/bench_arrival_count is missing" >&2; exit 1; }
done
ROUNDS=${ROUNDS:-5} N=${N:-1000} NCG=${NCG:-21}
rows="$BENCH_TMP/rows"

measure() {  # BUILD MAP ROUND -> one row per figure
  local exe=$1/bench/bench_arrival_count
  /usr/bin/time -f '%U %S %R' -o "$BENCH_TMP/t1" "$exe" arrival "$2" 1 >/dev/null
  /usr/bin/time -f '%U %S %R' -o "$BENCH_TMP/tn" "$exe" arrival "$2" "$N" >/dev/null
  valgrind --tool=callgrind --callgrind-out-file="$BENCH_TMP/c1" "$exe" arrival "$2" 1 >/dev/null 2>&1
  valgrind --tool=callgrind --callgrind-out-file="$BENCH_TMP/cn" "$exe" arrival "$2" "$NCG" >/dev/null 2>&1
  read -r u1 s1 f1 <"$BENCH_TMP/t1"
  read -r un sn fn <"$BENCH_TMP/tn"
  local i1 iN
  i1=$(awk '/^summary:/ { print $2 }' "$BENCH_TMP/c1")
  iN=$(awk '/^summary:/ { print $2 }' "$BENCH_TMP/cn")
  awk -v b="$1" -v m="$2" -v n="$N" -v ncg="$NCG" -v u1="$u1" -v s1="$s1" -v f1="$f1" -v un="$un" -v sn="$sn" \
    -v fn="$fn" -v i1="$i1" -v iN="$iN" 'BEGIN {
    printf "%s %s cpu_us %.1f\n", b, m, (un + sn - u1 - s1) * 1e6 / (n - 1)
    printf "%s %s faults %.2f\n", b, m, (fn - f1) / (n - 1)
    printf "%s %s instructions_M %.3f\n", b, m, (iN - i1) / (ncg - 1) / 1e6
  }' >>"$rows"
}

bench_load
builds=("$@")
for ((r = 0; r < ROUNDS; r++)); do
  for map in 0 1; do
    for b in "${builds[@]}"; do measure "$b" "$map"; done
  done
  builds=("${builds[@]:1}" "${builds[0]}")  # the next build goes first next round
done
bench_load

echo "per arrival, median (range) over $ROUNDS rounds; map 0 map-like, 1 noise:"
sort -k1,1 -k2,2 -k3,3 -k4,4n "$rows" | awk '
  function flush() {
    if (key == "") return
    printf "  %-28s map %s  %-15s %10s  (%s to %s)\n", b, m, what, v[int((c + 1) / 2)], v[1], v[c]
  }
  { k = $1 " " $2 " " $3; if (k != key) { flush(); key = k; c = 0 } b = $1; m = $2; what = $3; v[++c] = $4 }
  END { flush() }'
