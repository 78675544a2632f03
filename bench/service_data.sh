#!/usr/bin/env bash
# What holding the location databases in the service's own memory costs, and
# how long taking a database takes (read whole, checked whole), with the real
# data, for one or more service builds in interleaved rounds. Per round and
# build: the time from start to "listening", the memory then (VmRSS, and its
# shared-memory part, where the databases now lie), the time from SIGHUP to the
# reload's log line and the peak memory then, the page rate of a wrk run of
# location pages and the memory after it; then the medians and ranges.
#
#   bench/service_data.sh
#   BUILDS="/tmp/old/build build" ROUNDS=5 DURATION=5s bench/service_data.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 DURATION=5s CONNECTIONS=8

bench_need wrk
bench_service_builds

# Seconds since the epoch, with nanoseconds, on each line the service logs.
stamp_lines() {
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# Waits (up to 120 s) until the log has a line with $2; prints that line's stamp.
wait_for_line() {
  local log=$1 text=$2 after=${3:-0} i
  for ((i = 0; i < 2400; i++)); do
    local hit
    hit=$(tail -n +"$((after + 1))" "$log" | grep -m1 -F -- "$text" || true)
    if [[ -n $hit ]]; then
      echo "${hit%% *}"
      return 0
    fi
    sleep 0.05
  done
  echo "no \"$text\" in $log" >&2
  cat "$log" >&2
  exit 1
}

# CPU seconds (user and system) the process has used so far.
cpu() { awk -v t="$(getconf CLK_TCK)" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

results="$BENCH_TMP/results"
: >"$results"
echo "$ROUNDS rounds; builds: ${builds[*]}; data: $(du -bc data/dbip-city-ipv*.mmdb | tail -1 | cut -f1) bytes of databases"
bench_load
for ((r = 1; r <= ROUNDS; r++)); do
  for b in "${builds[@]}"; do
    log="$BENCH_TMP/service-$r-$(basename "$(dirname "$b")")-$(basename "$b").log"
    : >"$log"
    start=$EPOCHREALTIME
    # The stamping loop ends with the service; $! is the loop's, so find the service by its pipe.
    ("${BENCH_ON_SERVER[@]}" "$b/service/vimbrel-service" --port 0 2>&1 >/dev/null | stamp_lines >"$log") &
    wrapper=$!
    listening=$(wait_for_line "$log" "listening on")
    pid=$(pgrep -P "$wrapper" -f "$b/service/vimbrel-service" | head -1)
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -1)
    cpu_start=$(cpu "$pid")
    rss_start=$(kib "$pid" VmRSS)
    shmem_start=$(kib "$pid" RssShmem)
    # The reload first, while the log is quiet: each page adds a line to it.
    lines=$(wc -l <"$log")
    hup=$EPOCHREALTIME
    kill -HUP "$pid"
    reopened=$(wait_for_line "$log" "databases reopened" "$lines")
    hwm=$(kib "$pid" VmHWM)
    cpu_reload=$(awk -v a="$cpu_start" -v b="$(cpu "$pid")" 'BEGIN { print b - a }')
    rate=$(bench_wrk -t2 -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$port/cgi-bin/ip2ll?name=8.8.8.8" |
           awk '/^Requests\/sec:/ { print $2 }')
    rss_after=$(kib "$pid" VmRSS)
    kill -TERM "$pid"
    wait "$wrapper" || true
    awk -v r="$r" -v b="$b" -v s="$start" -v l="$listening" -v rs="$rss_start" -v sh="$shmem_start" \
        -v ra="$rss_after" -v rate="$rate" -v h="$hup" -v o="$reopened" -v hwm="$hwm" -v cs="$cpu_start" -v cr="$cpu_reload" 'BEGIN {
      printf "round %d %-24s start %6.2f s  RSS %7.1f MiB (shared %6.1f)  after pages %7.1f MiB  peak %7.1f MiB  pages %8.0f/s  reload %6.2f s  CPU start %5.2f s reload %5.2f s\n",
             r, b, l - s, rs / 1024, sh / 1024, ra / 1024, hwm / 1024, rate, o - h, cs, cr
    }'
    awk -v b="$b" -v s="$start" -v l="$listening" -v rs="$rss_start" -v sh="$shmem_start" -v ra="$rss_after" -v rate="$rate" \
        -v h="$hup" -v o="$reopened" -v hwm="$hwm" -v cs="$cpu_start" -v cr="$cpu_reload" 'BEGIN {
      printf "%s\tstart_s=%s\treload_s=%s\tcpu_start_s=%s\tcpu_reload_s=%s\trss_start_mib=%s\tshared_mib=%s\trss_after_pages_mib=%s\tpeak_mib=%s\tpages_per_s=%s\n",
             b, l - s, o - h, cs, cr, rs / 1024, sh / 1024, ra / 1024, hwm / 1024, rate
    }' >>"$results"
  done
done
bench_load
echo "medians [ranges] over $ROUNDS rounds:"
bench_summary "$results" start_s=%.2f reload_s=%.2f cpu_start_s=%.2f cpu_reload_s=%.2f rss_start_mib=%.1f shared_mib=%.1f rss_after_pages_mib=%.1f peak_mib=%.1f pages_per_s=%.0f
