#!/usr/bin/env bash
# The bundled service under wrk against nginx serving a static file of the
# same size, on the same machine, both on 127.0.0.1: a map (GIF) as the tool
# asks for it, and a location page for an IP literal. The static files are
# copies of the service's own answers, so the sizes are equal. Each round runs
# wrk against all four, in turn; prints requests per second per round, the
# medians over the rounds and the ratios.
#
#   bench/service_vs_nginx.sh
#   BUILD=build/mine ROUNDS=5 DURATION=10s CONNECTIONS=16 bench/service_vs_nginx.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-2}
IP=${IP:-8.8.8.8}

bench_need wrk curl nginx
bench_need_data
bench_build vimbrel-service

bench_start_service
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

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $ROUNDS rounds; service threads: default; nginx workers: ${WORKERS:-auto}"
echo "map: $map_url ($(stat -c %s "$BENCH_TMP/www/map.gif") bytes)"
echo "page: $page_url ($(stat -c %s "$BENCH_TMP/www/page.html") bytes)"
bench_load

# Requests per second of one wrk run; fails on socket errors or non-2xx answers.
rate() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$1")
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "wrk saw errors for $1:" >&2
    echo "$out" >&2
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

results="$BENCH_TMP/rates"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  nm=$(rate "${nginx_base}map.gif")
  om=$(rate "$map_url")
  op=$(rate "$page_url")
  np=$(rate "${nginx_base}page.html")
  echo "$nm $om $np $op" >>"$results"
  awk -v r="$r" -v nm="$nm" -v om="$om" -v np="$np" -v op="$op" 'BEGIN {
    printf "round %d: map  nginx %9.0f/s  service %9.0f/s  %5.1f%%\n", r, nm, om, 100 * om / nm
    printf "         page nginx %9.0f/s  service %9.0f/s  %5.1f%%\n", np, op, 100 * op / np
  }'
done
bench_load
awk '
  { nm[NR] = $1; om[NR] = $2; np[NR] = $3; op[NR] = $4 }
  function med(a, n,   i, j, t, b) {
    for (i = 1; i <= n; i++) b[i] = a[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
    return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
  }
  END {
    n = NR
    printf "medians: map  nginx %9.0f/s  service %9.0f/s  %5.1f%% of nginx (target: at least 25%%)\n", med(nm, n), med(om, n), 100 * med(om, n) / med(nm, n)
    printf "         page nginx %9.0f/s  service %9.0f/s  %5.1f%% of nginx (target: at least 50%%)\n", med(np, n), med(op, n), 100 * med(op, n) / med(np, n)
  }' "$results"
