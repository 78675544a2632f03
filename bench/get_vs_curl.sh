#!/usr/bin/env bash
# GET of a 1 MB body over loopback into a file: our HTTP client (bench_get,
# one Get as the tool does it) against `curl -s -o` of the same URL, both
# from nginx on 127.0.0.1. hyperfine runs both in each of ROUNDS rounds,
# alternating which goes first; prints the medians, their ratio per round and
# over all runs, and (CALLGRIND=1, the default) the instructions each process
# executes, which the machine's load does not change.
#
#   bench/get_vs_curl.sh
#   BUILD=build/mine RUNS=300 ROUNDS=5 bench/get_vs_curl.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs RUNS=200 ROUNDS=4 BYTES=1048576 CALLGRIND=1

bench_need hyperfine curl
bench_build bench_get

mkdir -p "$BENCH_TMP/www"
head -c "$BYTES" /dev/urandom >"$BENCH_TMP/www/body.bin"
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"
url="http://127.0.0.1:$NGINX_PORT/body.bin"
curl_cmd="curl -s -o $BENCH_TMP/curl.out $url"
ours_cmd="$BUILD/bench/bench_get $url $BENCH_TMP/ours.out"

$curl_cmd && $ours_cmd
cmp -s "$BENCH_TMP/www/body.bin" "$BENCH_TMP/curl.out" || { echo "curl's file differs" >&2; exit 1; }
cmp -s "$BENCH_TMP/www/body.bin" "$BENCH_TMP/ours.out" || { echo "our file differs" >&2; exit 1; }

echo "GET of $BYTES bytes from nginx on 127.0.0.1 into a file; $ROUNDS rounds of $RUNS runs each"
bench_load
all="$BENCH_TMP/all.csv"
: >"$all"
for ((r = 0; r < ROUNDS; r++)); do
  if ((r % 2 == 0)); then order=("$curl_cmd" "$ours_cmd"); else order=("$ours_cmd" "$curl_cmd"); fi
  hyperfine -N --style none --warmup 10 --runs "$RUNS" --export-json "$BENCH_TMP/round.json" \
    "${order[@]}" >/dev/null 2>>"$BENCH_TMP/hyperfine.err"
  # One line per run: round, tool, seconds.
  awk -v r="$r" '
    /"command":/ { tool = ($0 ~ /bench_get/) ? "ours" : "curl" }
    /"times":/ { inTimes = 1; next }
    inTimes && /\]/ { inTimes = 0 }
    inTimes { gsub(/[ ,]/, ""); if ($0 != "") print r, tool, $0 }
  ' "$BENCH_TMP/round.json" >>"$all"
done

sort -k2,2 -k3,3g "$all" | awk -v rounds="$ROUNDS" '
  { t[$1 " " $2, ++n[$1 " " $2]] = $3; a[$2, ++m[$2]] = $3 }
  function median(key, cnt) { return cnt % 2 ? t[key, (cnt + 1) / 2] : (t[key, cnt / 2] + t[key, cnt / 2 + 1]) / 2 }
  END {
    # Sorted by tool then time, so each tool'"'"'s times are in order within every round as well.
    for (r = 0; r < rounds; r++) {
      c = median(r " curl", n[r " curl"]); o = median(r " ours", n[r " ours"])
      printf "round %d: curl %6.2f ms, ours %6.2f ms, ratio %.3f\n", r + 1, c * 1e3, o * 1e3, o / c
    }
    c = m["curl"] % 2 ? a["curl", (m["curl"] + 1) / 2] : (a["curl", m["curl"] / 2] + a["curl", m["curl"] / 2 + 1]) / 2
    o = m["ours"] % 2 ? a["ours", (m["ours"] + 1) / 2] : (a["ours", m["ours"] / 2] + a["ours", m["ours"] / 2 + 1]) / 2
    printf "curl -s -o:  median %6.2f ms, best %6.2f ms over %d runs\n", c * 1e3, a["curl", 1] * 1e3, m["curl"]
    printf "bench_get:   median %6.2f ms, best %6.2f ms over %d runs\n", o * 1e3, a["ours", 1] * 1e3, m["ours"]
    printf "ratio (ours/curl time, medians): %.3f  (target: at most 1.1)\n", o / c
  }'

if [[ $CALLGRIND == 1 ]] && command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$BENCH_TMP/cg.out" "$@" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$BENCH_TMP/cg.out"
  }
  ci=$(instructions curl -s -o "$BENCH_TMP/curl.out" "$url")
  oi=$(instructions "$BUILD/bench/bench_get" "$url" "$BENCH_TMP/ours.out")
  awk -v c="$ci" -v o="$oi" 'BEGIN {
    printf "instructions, whole process (callgrind): curl %.1f M, ours %.1f M, ratio %.3f\n", c / 1e6, o / 1e6, o / c
  }'
fi
