#!/usr/bin/env bash
# The bundled service's request rate and CPU time per request (user + system
# time of the service process over a wrk run, divided by the requests it
# answered), for a map and a location page as in service_vs_nginx.sh. With
# two builds, both services run side by side and each round measures both,
# alternating which goes first: a before and after of a change in the same
# spell. CPU time per request moves far less with the machine's load than
# the rate does.
#
#   bench/service_cpu_per_request.sh
#   BUILDS="build/before build/bench" ROUNDS=7 DURATION=10s bench/service_cpu_per_request.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-2}

bench_need wrk curl
bench_service_builds

bench_start_services

map="map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif"
page="cgi-bin/ip2ll?name=8.8.8.8"
for port in "${ports[@]}"; do curl -sf -o /dev/null "http://127.0.0.1:$port/$map"; done

hz=$(getconf CLK_TCK)

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $ROUNDS rounds; builds: ${builds[*]}"
bench_load
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  order=("${!builds[@]}")
  ((r % 2)) || order=($(printf '%s\n' "${order[@]}" | tac))
  for i in "${order[@]}"; do
    for kind in map page; do
      t0=$(bench_cpu_ticks "${pids[$i]}")
      out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:${ports[$i]}/${!kind}")
      t1=$(bench_cpu_ticks "${pids[$i]}")
      if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
        echo "wrk saw errors for ${builds[$i]} $kind:" >&2
        echo "$out" >&2
      fi
      awk -v r="$r" -v b="${builds[$i]}" -v k="$kind" -v t=$((t1 - t0)) -v hz="$hz" '
        /requests in/ { n = $1 } /^Requests\/sec:/ { rate = $2 }
        END { printf "round %d: %-24s %-4s %9.0f/s  %6.1f us CPU per request\n", r, b, k, rate, t * 1e6 / hz / n }' <<<"$out" |
        tee -a "$results"
    done
  done
done
bench_load
awk '
  { k = $3 " " $4; if (!(k in n)) keys[++nk] = k; n[k]++; rate[k, n[k]] = $5 + 0; cpu[k, n[k]] = $6 }
  function sorted(src, k, m, dst,   i, j, t) {
    for (i = 1; i <= m; i++) dst[i] = src[k, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (dst[j] < dst[i]) { t = dst[i]; dst[i] = dst[j]; dst[j] = t }
  }
  function med(a, m) { return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  END {
    for (x = 1; x <= nk; x++) {
      k = keys[x]; m = n[k]
      sorted(rate, k, m, a); sorted(cpu, k, m, c)
      printf "medians: %-29s %9.0f/s (%.0f to %.0f)  %6.1f us CPU per request (%.1f to %.1f)\n", k, med(a, m), a[1], a[m], med(c, m), c[1], c[m]
    }
  }' "$results"
