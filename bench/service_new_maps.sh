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

ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-16 256}
THREADS=${THREADS:-2}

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

# One wrk run: "rate requests"; complains on socket errors or non-2xx answers.
run() {
  local out
  out=$(bench_client wrk -t"$THREADS" -c"$1" -d"$DURATION" "${@:3}" "$2")
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "wrk saw errors for $2:" >&2
    echo "$out" >&2
  fi
  awk '/requests in/ { n = $1 } /^Requests\/sec:/ { rate = $2 } END { print rate, n }' <<<"$out"
}

echo "wrk -t$THREADS -d$DURATION, connections: $CONNECTIONS, $ROUNDS rounds; builds: ${builds[*]}; nginx workers: ${WORKERS:-auto}"
echo "cores: servers ${SERVER_CORES:-any}, wrk ${CLIENT_CORES:-any}"
echo "nginx's file: one such map, $(stat -c %s "$BENCH_TMP/www/map.gif") bytes"
bench_load
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  for c in $CONNECTIONS; do
    t0=$(bench_tree_cpu_ticks "$nginx_pid")
    read -r nrate nn < <(run "$c" "http://127.0.0.1:$NGINX_PORT/map.gif")
    t1=$(bench_tree_cpu_ticks "$nginx_pid")
    ncpu=$(awk -v t=$((t1 - t0)) -v n="$nn" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t * 1e6 / hz / n }')
    order=("${!builds[@]}")
    ((r % 2)) || order=($(printf '%s\n' "${order[@]}" | tac))
    for i in "${order[@]}"; do
      t0=$(bench_cpu_ticks "${pids[$i]}")
      read -r rate n < <(run "$c" "http://127.0.0.1:${ports[$i]}/" -s bench/new_map.lua)
      t1=$(bench_cpu_ticks "${pids[$i]}")
      awk -v r="$r" -v c="$c" -v b="${builds[$i]}" -v rate="$rate" -v n="$n" -v nr="$nrate" -v t=$((t1 - t0)) -v hz="$hz" -v nc="$ncpu" 'BEGIN {
        u = t * 1e6 / hz / n
        printf "round %d: c=%-4s %-20s %9.0f/s  nginx %9.0f/s  %5.1f%%  %6.1f us CPU per map  nginx %5.1f us  %5.2fx\n", r, c, b, rate, nr, 100 * rate / nr, u, nc, u / nc
      }' | tee -a "$results"
    done
  done
  bench_load
done
awk '
  { k = $3 " " $4; if (!(k in n)) keys[++nk] = k; m = ++n[k]; rate[k, m] = $5 + 0; ng[k, m] = $7 + 0; share[k, m] = $8 + 0; cpu[k, m] = $9 + 0; ncpu[k, m] = $15 + 0; ratio[k, m] = $17 + 0 }
  function sorted(src, k, m, dst,   i, j, t) {
    for (i = 1; i <= m; i++) dst[i] = src[k, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (dst[j] < dst[i]) { t = dst[i]; dst[i] = dst[j]; dst[j] = t }
  }
  function med(a, m) { return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  END {
    for (x = 1; x <= nk; x++) {
      k = keys[x]; m = n[k]
      sorted(rate, k, m, a); sorted(ng, k, m, g); sorted(share, k, m, s); sorted(cpu, k, m, u); sorted(ncpu, k, m, v); sorted(ratio, k, m, w)
      printf "medians: %-25s %8.0f/s (%.0f to %.0f)  nginx %8.0f/s (%.0f to %.0f)  %5.1f%% (%.1f to %.1f)  %6.1f us CPU per map (%.1f to %.1f)  nginx %5.1f us (%.1f to %.1f)  %5.2fx (%.2f to %.2f)\n",
        k, med(a, m), a[1], a[m], med(g, m), g[1], g[m], med(s, m), s[1], s[m], med(u, m), u[1], u[m], med(v, m), v[1], v[m], med(w, m), w[1], w[m]
    }
  }' "$results"
