#!/usr/bin/env bash
# The bundled service under wrk against nginx serving a static file of the
# same size, on the same machine, both on 127.0.0.1: a map (GIF) as the tool
# asks for it, and a location page for an IP literal. The static files are
# copies of the service's own answers, so the sizes are equal. Each round runs
# wrk against all four, in turn; prints requests per second per round, the
# medians over the rounds, and the service's rate and p99 latency against
# nginx's per round, with their median and range.
#
#   bench/service_vs_nginx.sh
#   BUILD=build/mine ROUNDS=5 DURATION=10s CONNECTIONS=16 bench/service_vs_nginx.sh
#   SERVICE_ARGS="--io-threads 1" bench/service_vs_nginx.sh   # flags for the service
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 DURATION=10s CONNECTIONS=16 THREADS=2 IP=8.8.8.8

bench_need wrk curl nginx
bench_need_data
bench_build vimbrel-service

# wrk is one client: every connection comes from 127.0.0.1, as from a proxy.
# shellcheck disable=SC2086 # SERVICE_ARGS is a list of flags
bench_start_service --max-connections-per-client $((CONNECTIONS + 64)) ${SERVICE_ARGS:-}
base="http://127.0.0.1:$SERVICE_PORT/"
page_url="${base}cgi-bin/ip2ll?name=$IP"
mkdir -p "$BENCH_TMP/www"
curl -sf -o "$BENCH_TMP/www/page.html" "$page_url"
# The map link exactly as the tool builds it from the page's first map line.
line=$(grep -m1 -F "$base" "$BENCH_TMP/www/page.html") || { echo "the page has no map line" >&2; exit 1; }
mark=${line#*/mark}
map_url="${base}map/color=1/border=1lat=35.70000/lon=139.76700/mark${mark%??}/proj=rect/format=.gif"
curl -sf -o "$BENCH_TMP/www/map.gif" "$map_url"
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"
nginx_base="http://127.0.0.1:$NGINX_PORT/"
for f in page.html map.gif; do
  curl -sf -o "$BENCH_TMP/check" "$nginx_base$f"
  cmp -s "$BENCH_TMP/check" "$BENCH_TMP/www/$f" || { echo "nginx serves another $f" >&2; exit 1; }
done

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $ROUNDS rounds; service flags: --max-connections-per-client $((CONNECTIONS + 64)) ${SERVICE_ARGS:-}; nginx workers: ${WORKERS:-$(bench_server_cores)}"
echo "map: $map_url ($(stat -c %s "$BENCH_TMP/www/map.gif") bytes)"
echo "page: $page_url ($(stat -c %s "$BENCH_TMP/www/page.html") bytes)"
bench_load

# Requests per second and the 99th percentile of latency in ms of one wrk run.
rate() {
  bench_wrk --latency -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : unit == "m" ? v * 60000 : v
    }
    END { print rps, p99 }'
}

results="$BENCH_TMP/rates"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  # The order turns by one each round, so that neither side always runs first.
  urls=("${nginx_base}map.gif" "$map_url" "$page_url" "${nginx_base}page.html")
  declare -A got=()
  for ((k = 0; k < 4; k++)); do
    i=$(((k + r - 1) % 4))
    got[$i]=$(rate "${urls[$i]}")
  done
  read -r nm nm99 <<<"${got[0]}"
  read -r om om99 <<<"${got[1]}"
  read -r op op99 <<<"${got[2]}"
  read -r np np99 <<<"${got[3]}"
  unset got
  awk -v r="$r" -v nm="$nm" -v om="$om" -v np="$np" -v op="$op" -v nm99="$nm99" -v om99="$om99" -v np99="$np99" -v op99="$op99" -v results="$results" 'BEGIN {
    printf "round %d: map  nginx %9.0f/s p99 %7.2f ms  service %9.0f/s p99 %7.2f ms  %5.1f%%\n", r, nm, nm99, om, om99, 100 * om / nm
    printf "         page nginx %9.0f/s p99 %7.2f ms  service %9.0f/s p99 %7.2f ms  %5.1f%%\n", np, np99, op, op99, 100 * op / np
    printf "map\tnginx=%s\tservice=%s\tpercent_of_nginx=%s\tp99_over_nginx=%s\n", nm, om, 100 * om / nm, om99 / nm99 >>results
    printf "page\tnginx=%s\tservice=%s\tpercent_of_nginx=%s\tp99_over_nginx=%s\n", np, op, 100 * op / np, op99 / np99 >>results
  }'
done
bench_load
echo "medians [ranges] (target: the page's rate at least 90% of nginx's, p99 at most 2x):"
bench_summary "$results" nginx=%.0f service=%.0f percent_of_nginx=%.1f p99_over_nginx=%.2f
