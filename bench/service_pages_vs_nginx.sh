#!/usr/bin/env bash
# Location pages against nginx on equal cores: the services of one or more
# builds and nginx all run on SERVER_CORES (taskset; nginx with one worker per
# core there, the service counting its I/O threads from its affinity), wrk on
# CLIENT_CORES (0-3 and 4-7 unless given). Two loads: the page for one address over and over ("one"), and
# the pages of 32 distinct public addresses in turn ("many"), nginx serving
# static copies of the service's own pages, so the bytes are equal. Each round
# runs nginx and every build at every connection count and load, the builds'
# order alternating; prints each run's rate and p99, each service's share of
# nginx's rate and its p99 over nginx's in that round, then medians and ranges.
#
#   bench/service_pages_vs_nginx.sh
#   BUILDS="build/before build/bench" ROUNDS=5 DURATION=10s CONNECTIONS="16 256" \
#     SERVER_CORES=0-3 CLIENT_CORES=4-7 bench/service_pages_vs_nginx.sh
set -euo pipefail
cd "$(dirname "$0")/.."
: "${SERVER_CORES:=0-3}" "${CLIENT_CORES:=4-7}"
source bench/lib.sh

bench_knobs ROUNDS=5 DURATION=10s "CONNECTIONS=16 256" THREADS=2

bench_need wrk curl nginx taskset
bench_service_builds

most=$(printf '%s\n' $CONNECTIONS | sort -n | tail -1)
bench_start_services --data-dir "$PWD/data" --max-connections-per-client $((most + 64))

# 32 public addresses, their first bytes 20 to 206 apart from every reserved block.
addresses=()
for ((i = 0; i < 32; i++)); do addresses+=("$((20 + 6 * i)).$((i * 37 % 250 + 1)).$((i * 11 % 250 + 1)).$((i + 1))"); done
mkdir -p "$BENCH_TMP/www"
page() { echo "/cgi-bin/ip2ll?name=$1"; }
for port in "${ports[@]}"; do
  curl -sf -o "$BENCH_TMP/www/one.html" "http://127.0.0.1:$port$(page 8.8.8.8)"
  for ((i = 0; i < 32; i++)); do curl -sf -o "$BENCH_TMP/www/p$i.html" "http://127.0.0.1:$port$(page "${addresses[$i]}")"; done
done
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"

# wrk scripts that ask for each of the pages in turn.
turns() {
  echo "local paths = {"
  printf '  "%s",\n' "$@"
  echo "}"
  echo "local i = 0"
  echo 'function request() i = i % #paths + 1; return wrk.format("GET", paths[i]) end'
}
service_many=() nginx_many=()
for ((i = 0; i < 32; i++)); do service_many+=("$(page "${addresses[$i]}")"); nginx_many+=("/p$i.html"); done
turns "${service_many[@]}" >"$BENCH_TMP/service_many.lua"
turns "${nginx_many[@]}" >"$BENCH_TMP/nginx_many.lua"

# One wrk run: "rate p99-in-ms".
run() {
  bench_wrk --latency -t"$THREADS" -c"$1" -d"$DURATION" "${@:3}" "$2" | bench_wrk_rate_p99
}

# The URL and wrk's arguments of a load on a server: $1 one|many, $2 port, $3 nginx|service.
load() {
  if [[ $1 == one ]]; then
    [[ $3 == nginx ]] && echo "http://127.0.0.1:$2/one.html" || echo "http://127.0.0.1:$2$(page 8.8.8.8)"
  else
    echo "http://127.0.0.1:$2/ -s $BENCH_TMP/$3_many.lua"
  fi
}

echo "wrk -t$THREADS -d$DURATION; nginx ${WORKERS:-$(bench_server_cores)} workers; connections: $CONNECTIONS; $ROUNDS rounds; builds: ${builds[*]}"
echo "pages: one $(stat -c %s "$BENCH_TMP/www/one.html") bytes; many: 32 of $(cat "$BENCH_TMP"/www/p*.html | wc -c) bytes in all"
bench_load
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  for c in $CONNECTIONS; do
    for kind in one many; do
      # shellcheck disable=SC2046 # the load's URL and arguments
      read -r nrate np99 < <(run "$c" $(load "$kind" "$NGINX_PORT" nginx))
      for i in $(bench_turns "$r" "${#builds[@]}"); do
        # shellcheck disable=SC2046
        read -r rate p99 < <(run "$c" $(load "$kind" "${ports[$i]}" service))
        awk -v r="$r" -v c="$c" -v k="$kind" -v b="${builds[$i]}" -v rate="$rate" -v p99="$p99" -v nr="$nrate" -v np="$np99" -v results="$results" 'BEGIN {
          printf "round %d: c=%-4s %-4s %-22s %9.0f/s p99 %7.2f ms  nginx %9.0f/s p99 %7.2f ms  %5.1f%%  p99 %5.2fx\n", r, c, k, b, rate, p99, nr, np, 100 * rate / nr, p99 / np
          printf "c=%s %s %s\tpercent_of_nginx=%s\tp99_over_nginx=%s\n", c, k, b, 100 * rate / nr, p99 / np >>results
        }'
      done
    done
  done
  bench_load
done
echo "medians [ranges] (target: at least 90% of nginx's rate, p99 at most 2x):"
bench_summary "$results" percent_of_nginx=%.1f p99_over_nginx=%.2f
