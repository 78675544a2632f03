#!/usr/bin/env bash
# Get of a small body (BYTES, default 725: the service's location page for
# 8.8.8.8; 1048576 for a map-sized one) from nginx on 127.0.0.1, in one
# process, against the same exchange over a plain blocking socket, with and
# without writing the body to a file, against the bare socket loop (rawget:
# the answer read into one buffer and dropped as it comes), and Get with the
# body dropped (`bench_get URL FILE 1 CALLS`: CALLS calls of each, their medians). Given
# several bench_get builds (say before and after a change), runs each once per
# round, the order turning from round to round; prints every round, then per
# build the median and range over the rounds.
#
#   bench/get_vs_socket.sh                                  # build/bench's bench_get
#   ROUNDS=9 CALLS=500 BYTES=1048576 bench/get_vs_socket.sh OLD/bench_get NEW/bench_get
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=7 CALLS=300 BYTES=725

if (($# == 0)); then
  bench_build bench_get
  set -- "$BUILD/bench/bench_get"
fi
mkdir -p "$BENCH_TMP/www"
head -c "$BYTES" /dev/urandom >"$BENCH_TMP/www/body.bin"
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"
url="http://127.0.0.1:$NGINX_PORT/body.bin"

echo "GET of $BYTES bytes from nginx on 127.0.0.1; $ROUNDS rounds, in each $CALLS calls of each kind by each build"
bench_load
builds=("$@")
for ((r = 0; r < ROUNDS; r++)); do
  for ((k = 0; k < ${#builds[@]}; k++)); do
    b=$(((k + r) % ${#builds[@]}))
    out=$("${builds[b]}" "$url" "$BENCH_TMP/ours.out" 1 "$CALLS" | head -1)
    cmp -s "$BENCH_TMP/www/body.bin" "$BENCH_TMP/ours.out" || { echo "Get's file differs" >&2; exit 1; }
    cmp -s "$BENCH_TMP/www/body.bin" "$BENCH_TMP/ours.out.plain" || { echo "the plain file differs" >&2; exit 1; }
    echo "build $((b + 1)) $out"
    echo "$b $out" >>"$BENCH_TMP/rounds"
  done
done
bench_load

# A line: build, "round", "1:", then pairs of kind and time in us, "us" after each.
pick() {  # build kind: that build's times of that kind, one per round
  awk -v b="$1" -v k="$2" '$1 == b { for (i = 4; i < NF; i += 3) if ($i == k) print $(i + 1) }' "$BENCH_TMP/rounds"
}
summary() {  # name format: median (min to max) of the numbers on stdin
  sort -g | awk -v name="$1" -v f="$2" '{ v[NR] = $1 } END {
    printf "  %-16s median " f " (" f " to " f ")\n", name, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
}
for ((b = 0; b < ${#builds[@]}; b++)); do
  echo "build $((b + 1)): ${builds[b]}"
  for k in Get Get-no-file plain+file plain rawget; do
    [[ -n $(pick "$b" "$k") ]] || continue  # a bench_get built before rawget has none
    pick "$b" "$k" | summary "$k, us" %.1f
  done
  for k in plain plain+file rawget; do
    [[ -n $(pick "$b" "$k") ]] || continue
    paste <(pick "$b" Get) <(pick "$b" "$k") | awk '{ print $1 / $2 }' | summary "Get / $k" %.3f
  done
done
echo "target: Get at most 1.2x the plain exchange (725 bytes) and the bare socket loop, rawget (1 MB)"
