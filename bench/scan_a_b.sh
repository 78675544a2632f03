#!/usr/bin/env bash
# Whole scan of the generated 1 GB page by two builds of bench_grep_scan (say
# before and after a change), interleaved round by round, alternating which
# goes first; prints each one's median and range of wall and CPU time.
#
#   bench/scan_a_b.sh OLD/bench_grep_scan NEW/bench_grep_scan
#   ROUNDS=9 PAGE=/tmp/p.htm bench/scan_a_b.sh A B
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

(($# == 2)) || { echo "usage: $0 BENCH_GREP_SCAN_A BENCH_GREP_SCAN_B" >&2; exit 2; }
bench_need /usr/bin/time
bench_knobs PAGE=/tmp/vimbrel-bench-page.htm BYTES=1073741824 ROUNDS=7
PATTERN='http://127.0.0.1:8053/'

if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  bench_build bench_make_page
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
cat "$PAGE" >/dev/null  # into the page cache

# One run of $1: appends "wall_ms cpu_ms" to $2 and checks the count.
one() {
  local start end out
  start=$(date +%s%N)
  out=$(/usr/bin/time -o "$BENCH_TMP/time" -f '%U %S' "$1" "$PATTERN" "$PAGE" 2>/dev/null)
  end=$(date +%s%N)
  [[ -z ${count:-} ]] && count=$out
  [[ $out == "$count" ]] || { echo "matching lines differ: $out against $count" >&2; exit 1; }
  awk -v ns=$((end - start)) '{ printf "%.1f %.0f\n", ns / 1e6, ($1 + $2) * 1000 }' "$BENCH_TMP/time" >>"$2"
}

bench_load
for ((i = 0; i < ROUNDS; i++)); do
  if ((i % 2)); then one "$2" "$BENCH_TMP/b"; one "$1" "$BENCH_TMP/a"; else one "$1" "$BENCH_TMP/a"; one "$2" "$BENCH_TMP/b"; fi
done
bench_load

summary() {  # name file: median [min, max] of both columns
  local wall cpu
  wall=$(cut -d' ' -f1 "$2" | bench_stats %.1f)
  cpu=$(cut -d' ' -f2 "$2" | bench_stats %.0f)
  echo "$1 wall ${wall/ / ms }  CPU ${cpu/ / ms }"
}
echo "$ROUNDS interleaved rounds, $count matching lines, $(stat -c %s "$PAGE") bytes"
summary "A" "$BENCH_TMP/a"
summary "B" "$BENCH_TMP/b"
