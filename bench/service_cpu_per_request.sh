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

bench_knobs ROUNDS=5 DURATION=10s CONNECTIONS=16 THREADS=2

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
  for i in $(bench_turns "$r" "${#builds[@]}"); do
    for kind in map page; do
      t0=$(bench_cpu_ticks "${pids[$i]}")
      out=$(bench_wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:${ports[$i]}/${!kind}")
      t1=$(bench_cpu_ticks "${pids[$i]}")
      awk -v r="$r" -v b="${builds[$i]}" -v k="$kind" -v t=$((t1 - t0)) -v hz="$hz" -v results="$results" '
        /requests in/ { n = $1 } /^Requests\/sec:/ { rate = $2 }
        END {
          cpu = t * 1e6 / hz / n
          printf "round %d: %-24s %-4s %9.0f/s  %6.1f us CPU per request\n", r, b, k, rate, cpu
          printf "%s %s\trate=%s\tus_cpu_per_request=%s\n", b, k, rate, cpu >>results
        }' <<<"$out"
    done
  done
done
bench_load
echo "medians [ranges]:"
bench_summary "$results" rate=%.0f us_cpu_per_request=%.1f
