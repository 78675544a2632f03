#!/usr/bin/env bash
# Maps not asked for before: wrk asks the bundled service for a map with one
# mark at a random place per request (bench/new_map.lua), against nginx serving
# a static copy of one such answer, at each connection count. With two builds,
# both services run side by side. Each round runs nginx and every build at
# every connection count, the builds' order alternating; prints requests per
# second, each service's share of nginx's rate in that round and its CPU time
# per request (user + system time of the service process over the run, divided
# by the requests answered) beside nginx's (its master's and workers'), then
# medians and ranges.
#
#   bench/service_new_maps.sh
#   BUILDS="build/before build/bench" ROUNDS=5 DURATION=10s CONNECTIONS="16 256" bench/service_new_maps.sh
#   SERVER_CORES=0-3 CLIENT_CORES=4-7 bench/service_new_maps.sh   # the services and nginx on the same 4 cores
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 DURATION=10s "CONNECTIONS=16 256" THREADS=2

bench_need wrk curl nginx
bench_service_builds

# wrk is one client: every connection comes from 127.0.0.1, so the per-address
# cap (64 by default) goes above the most connections asked for.
most=$(printf '%s\n' $CONNECTIONS | sort -n | tail -1)
bench_start_services --max-connections-per-client $((most + 64))

# One new map as nginx's file; the request also draws each service's base map.
map="map/color=1/border=1lat=35.70000/lon=139.76700/mark=-12.34567,45.67890/proj=rect/format=.gif"
mkdir -p "$BENCH_TMP/www"
for port in "${ports[@]}"; do curl -sf -o "$BENCH_TMP/www/map.gif" "http://127.0.0.1:$port/$map"; done
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"
nginx_pid=${BENCH_PIDS[-1]}

hz=$(getconf CLK_TCK)

# One wrk run: "rate requests".
run() {
  bench_wrk -t"$THREADS" -c"$1" -d"$DURATION" "${@:3}" "$2" |
    awk '/requests in/ { n = $1 } /^Requests\/sec:/ { rate = $2 } END { print rate, n }'
}

echo "wrk -t$THREADS -d$DURATION, connections: $CONNECTIONS, $ROUNDS rounds; builds: ${builds[*]}; nginx workers: ${WORKERS:-$(bench_server_cores)}"
echo "nginx's file: one such map, $(stat -c %s "$BENCH_TMP/www/map.gif") bytes"
bench_load
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  for c in $CONNECTIONS; do
    t0=$(bench_tree_cpu_ticks "$nginx_pid")
    read -r nrate nn < <(run "$c" "http://127.0.0.1:$NGINX_PORT/map.gif")
    t1=$(bench_tree_cpu_ticks "$nginx_pid")
    ncpu=$(awk -v t=$((t1 - t0)) -v n="$nn" -v hz="$hz" 'BEGIN { print t * 1e6 / hz / n }')
    for i in $(bench_turns "$r" "${#builds[@]}"); do
      t0=$(bench_cpu_ticks "${pids[$i]}")
      read -r rate n < <(run "$c" "http://127.0.0.1:${ports[$i]}/" -s bench/new_map.lua)
      t1=$(bench_cpu_ticks "${pids[$i]}")
      awk -v r="$r" -v c="$c" -v b="${builds[$i]}" -v rate="$rate" -v n="$n" -v nr="$nrate" -v t=$((t1 - t0)) -v hz="$hz" -v nc="$ncpu" -v results="$results" 'BEGIN {
        share = 100 * rate / nr; u = t * 1e6 / hz / n
        printf "round %d: c=%-4s %-20s %9.0f/s  nginx %9.0f/s  %5.1f%%  %6.1f us CPU per map  nginx %5.1f us  %5.2fx\n", r, c, b, rate, nr, share, u, nc, u / nc
        printf "c=%s %s\trate=%s\tnginx=%s\tpercent_of_nginx=%s\tus_cpu_per_map=%s\tnginx_us_cpu=%s\tcpu_over_nginx=%s\n", c, b, rate, nr, share, u, nc, u / nc >>results
      }'
    done
  done
  bench_load
done
echo "medians [ranges]:"
bench_summary "$results" rate=%.0f nginx=%.0f percent_of_nginx=%.1f us_cpu_per_map=%.1f nginx_us_cpu=%.1f cpu_over_nginx=%.2f
