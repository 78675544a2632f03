#!/usr/bin/env bash
# Line scan of the generated 1 GB location page, each program reading the same
# file from the page cache in the same run: our scanner (bench_grep_scan, one
# event per matching line, pumped after every read), ripgrep's `rg -c` and
# `rg --no-mmap -c` (the same reads as ours, no mapping), GNU
# `grep -c` and the bare loop of 102,400-byte reads under all of them
# (bench_read_loop). ROUNDS rounds, the order turning from round to round;
# prints each one's median and range of wall and CPU time (user + system), the
# throughputs, and ours against the others, overall and per round.
#
# SERVER_CORES=LIST runs every program compared on the same cores (taskset -c
# LIST, as bench/README.md says).
#
#   bench/scan_vs_rg.sh
#   ROUNDS=9 PAGE=/tmp/p.htm BUILD=build SERVER_CORES=6 bench/scan_vs_rg.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need /usr/bin/time rg grep
bench_knobs PAGE=/tmp/vimbrel-bench-page.htm BYTES=1073741824 ROUNDS=7
PATTERN='http://127.0.0.1:8053/'  # the map service base as the scan pattern

bench_build bench_grep_scan bench_make_page bench_read_loop
if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
size=$(stat -c %s "$PAGE")
cat "$PAGE" >/dev/null  # into the page cache

names=(read ours rg rgnomap grep)
declare -A cmd=(
  [read]="$BUILD/bench/bench_read_loop $PAGE"
  [ours]="$BUILD/bench/bench_grep_scan $PATTERN $PAGE"
  [rg]="rg -c $PATTERN $PAGE"
  [rgnomap]="rg --no-mmap -c $PATTERN $PAGE"
  [grep]="env LC_ALL=C grep -c $PATTERN $PAGE"
)

# One run of $1: appends "round wall_ms cpu_ms" to $BENCH_TMP/$1. Output is
# captured, never sent to /dev/null (grep and rg stop at the first match there).
one() {
  local start end out
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  out=$(/usr/bin/time -o "$BENCH_TMP/time" -f '%U %S' "${BENCH_ON_SERVER[@]}" ${cmd[$1]} 2>/dev/null)
  end=$(date +%s%N)
  echo "$1 $out" >>"$BENCH_TMP/outputs"
  awk -v r="$2" -v ns=$((end - start)) '{ printf "%d %.1f %.0f\n", r, ns / 1e6, ($1 + $2) * 1000 }' "$BENCH_TMP/time" >>"$BENCH_TMP/$1"
}

bench_load
for ((r = 0; r < ROUNDS; r++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do one "${names[(k + r) % ${#names[@]}]}" "$r"; done
done
bench_load

# Ours and GNU grep count the same lines; rg counts lines ended by LF only, so
# its count may differ (lines ended by a lone CR run together).
ours=$(awk '$1 == "ours" { print $2; exit }' "$BENCH_TMP/outputs")
gnu=$(awk '$1 == "grep" { print $2; exit }' "$BENCH_TMP/outputs")
rgc=$(awk '$1 == "rg" { print $2; exit }' "$BENCH_TMP/outputs")
[[ $ours == "$gnu" ]] || { echo "matching lines differ: ours $ours, grep $gnu" >&2; exit 1; }
echo "$ROUNDS interleaved rounds; page $size bytes; matching lines: ours and grep $ours, rg $rgc"

# Median and range of a column on stdin, printed with format $1 (default %.1f).
median() { bench_median "${1:-%.1f}"; }
range() { bench_range "${1:-%.1f}"; }
for n in "${names[@]}"; do
  w=$(cut -d' ' -f2 "$BENCH_TMP/$n" | median)
  printf "%-7s wall %8.1f ms (%s), %5.2f GB/s; CPU %6.0f ms (%s)\n" "$n" "$w" "$(cut -d' ' -f2 "$BENCH_TMP/$n" | range)" \
    "$(awk -v s="$size" -v w="$w" 'BEGIN { print s / w / 1e6 }')" \
    "$(cut -d' ' -f3 "$BENCH_TMP/$n" | median)" "$(cut -d' ' -f3 "$BENCH_TMP/$n" | range)"
done
# Ours against each other one, as throughput (their time / ours), per round.
for n in read rg rgnomap grep; do
  join "$BENCH_TMP/$n" "$BENCH_TMP/ours" | awk '{ print $2 / $4, $3 / ($5 > 0 ? $5 : 1) }' >"$BENCH_TMP/ratio.$n"
  printf "ours / %-7s throughput: wall %.3fx (%s), CPU %.3fx (%s), per round\n" "$n" \
    "$(cut -d' ' -f1 "$BENCH_TMP/ratio.$n" | median %.3f)" "$(cut -d' ' -f1 "$BENCH_TMP/ratio.$n" | range %.2f)" \
    "$(cut -d' ' -f2 "$BENCH_TMP/ratio.$n" | median %.3f)" "$(cut -d' ' -f2 "$BENCH_TMP/ratio.$n" | range %.2f)"
done
echo "targets: ours / rg and ours / rgnomap at least 1.0x, ours / read at least 0.8x, ours / grep at least 2.0x"
