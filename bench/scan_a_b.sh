#!/usr/bin/env bash
# Whole scan of the generated 1 GB page by two builds of bench_grep_scan (say
# before and after a change), interleaved round by round, alternating which
# goes first; prints each one's median and range of wall and CPU time.
#
# SERVER_CORES=LIST runs both on the same cores (taskset -c LIST, as
# bench/README.md says); READ_SIZE_A and
# READ_SIZE_B give each its read size (the same build twice: what the read
# size costs).
#
#   bench/scan_a_b.sh OLD/bench_grep_scan NEW/bench_grep_scan
#   ROUNDS=9 PAGE=/tmp/p.htm SERVER_CORES=6 bench/scan_a_b.sh A B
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

# One run of $1 (read size $3, if any): appends "wall_ms cpu_ms" to $2 and checks the count.
one() {
  local start end out
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  out=$(/usr/bin/time -o "$BENCH_TMP/time" -f '%U %S' "${BENCH_ON_SERVER[@]}" "$1" "$PATTERN" "$PAGE" $3 2>/dev/null)
  end=$(date +%s%N)
  [[ -z ${count:-} ]] && count=$out
  [[ $out == "$count" ]] || { echo "matching lines differ: $out against $count" >&2; exit 1; }
  awk -v ns=$((end - start)) '{ printf "%.1f %.0f\n", ns / 1e6, ($1 + $2) * 1000 }' "$BENCH_TMP/time" >>"$2"
}

bench_load
for ((i = 0; i < ROUNDS; i++)); do
  if ((i % 2)); then
    one "$2" "$BENCH_TMP/b" "${READ_SIZE_B:-}"; one "$1" "$BENCH_TMP/a" "${READ_SIZE_A:-}"
  else
    one "$1" "$BENCH_TMP/a" "${READ_SIZE_A:-}"; one "$2" "$BENCH_TMP/b" "${READ_SIZE_B:-}"
  fi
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
