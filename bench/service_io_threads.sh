#!/usr/bin/env bash
# The bundled service alone under wrk with different numbers of I/O threads
# (and builds): the location page for 8.8.8.8, one wrk run per variant a
# round, the order turning from round to round; prints each run's rate and
# latency percentiles. A variant is BUILD:THREADS.
#
#   bench/service_io_threads.sh
#   VARIANTS="build/bench:8 build/bench:6 build/before:8" CONNECTIONS=16 ROUNDS=2 DURATION=8s bench/service_io_threads.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=2 DURATION=8s CONNECTIONS=16 THREADS=2 IP=8.8.8.8
read -r -a variants <<<"${VARIANTS:-$BUILD:$(nproc) $BUILD:$(($(nproc) > 2 ? $(nproc) - 2 : 1)) $BUILD:$(($(nproc) > 1 ? $(nproc) / 2 : 1))}"

bench_need wrk
bench_need_data
[[ -n ${VARIANTS:-} ]] || bench_build vimbrel-service

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $ROUNDS rounds; variants (build:I/O threads): ${variants[*]}"
bench_load
for ((r = 0; r < ROUNDS; r++)); do
  for ((k = 0; k < ${#variants[@]}; k++)); do
    v=${variants[$(((k + r) % ${#variants[@]}))]}
    # wrk is one client: the per-address cap goes above the connection count.
    BUILD=${v%:*} bench_start_service --io-threads "${v##*:}" --max-connections-per-client $((CONNECTIONS + 64))
    out=$(bench_wrk --latency -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$SERVICE_PORT/cgi-bin/ip2ll?name=$IP")
    kill "${BENCH_PIDS[-1]}"
    wait "${BENCH_PIDS[-1]}" 2>/dev/null || true
    printf 'round %d: %-28s %10s/s  %s\n' "$((r + 1))" "$v" "$(awk '/Requests\/sec/ { print $2 }' <<<"$out")" \
      "$(grep -A4 'Latency Distribution' <<<"$out" | tail -4 | awk '{ sub(/%/, "", $1); printf "p%s %s  ", $1, $2 }')"
  done
done
bench_load
