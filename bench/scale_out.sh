#!/usr/bin/env bash
# Several vimbrel-service instances behind a real nginx on 127.0.0.1, nginx
# configured by dist/nginx/vimbrel-service.conf (its ports and cache folder
# put in place), run as this user with its own prefix in a temporary folder.
# Shows with curl and wrk:
#   1. answers through nginx are the same bytes as an instance's own;
#   2. an instance killed (SIGKILL) and started again under load: how many
#      requests the clients lost (non-2xx answers and socket errors);
#   3. location pages per second through nginx with 1, 2 and 4 instances,
#      interleaved rounds, with the machine's load.
#
#   bench/scale_out.sh
#   BUILD=build ROUNDS=5 DURATION=5s CONNECTIONS=16 bench/scale_out.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 DURATION=5s CONNECTIONS=16 KILL_SECONDS=12

bench_need nginx wrk curl
bench_need_data
bench_build vimbrel-service
service_exe="$BUILD/service/vimbrel-service"
work=$BENCH_TMP

# The public side: one port per nginx (for 1, 2 and 4 instances), chosen first
# because every instance names it in its map links.
public_host="127.0.0.1:$(bench_free_port)"

# start_instance INDEX PORT: instance INDEX on PORT; its pid in instance_pid[INDEX].
declare -A instance_pid instance_port
start_instance() {
  # Every connection comes from nginx: its own per-client limit stays nginx's.
  "${BENCH_ON_SERVER[@]}" "$service_exe" --port "$2" --public-host "$public_host" --max-connections-per-client 1000 2>>"$work/instance-$1.log" &
  instance_pid[$1]=$!
  instance_port[$1]=$2
  BENCH_PIDS+=("$!")
  bench_wait_port "$2"
}

# nginx_for NAME PORT INSTANCES...: an nginx on PORT in front of the given
# instance indexes, configured by the shipped file; its pid in nginx_pid[NAME].
declare -A nginx_pid
nginx_for() {
  local name=$1 port=$2 dir="$work/nginx-$1" upstream="" i
  shift 2
  for i in "$@"; do upstream+="    server 127.0.0.1:${instance_port[$i]} max_fails=1 fail_timeout=5s;\n"; done
  mkdir -p "$dir/cache"
  # The shipped file with this run's instances, port and cache folder.
  awk -v servers="$upstream" -v listen="127.0.0.1:$port" -v cache="$dir/cache" '
    /^ *server 127\.0\.0\.1:[0-9]+ / { if (!done) { printf "%s", servers; done = 1 } next }
    { sub(/listen 80;/, "listen " listen ";"); sub(/\/var\/cache\/nginx\/vimbrel-service/, cache); print }
  ' dist/nginx/vimbrel-service.conf | sed 's/\\n/\n/g' >"$dir/vimbrel-service.conf"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $dir/vimbrel-service.conf;
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -t -q
  "${BENCH_ON_SERVER[@]}" nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid[$name]=$!
  BENCH_PIDS+=("$!")
  bench_wait_port "$port"
}

echo "starting 4 instances of $service_exe (each reads and checks the databases first)"
for i in 1 2 3 4; do start_instance "$i" "$(bench_free_port)"; done
nginx4_port=${public_host##*:}
nginx_for four "$nginx4_port" 1 2 3 4
nginx2_port=$(bench_free_port)
nginx_for two "$nginx2_port" 1 2
nginx1_port=$(bench_free_port)
nginx_for one "$nginx1_port" 1
bench_load

# --- 1. The same answers through nginx as from an instance -----------------------------
page="cgi-bin/ip2ll?name=8.8.8.8"
map="map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.4,-122.1/proj=rect/format=.gif"
wrong=0
for path in "" "$page" "cgi-bin/ip2ll?name=2001:4860:4860::8888" "cgi-bin/ip2ll?name=1.1.1.1" "$map" "$map" "nothing-here"; do
  direct=$(curl -s -o "$work/direct" -w '%{http_code}' "http://127.0.0.1:${instance_port[3]}/$path")
  for port in "$nginx4_port" "$nginx2_port" "$nginx1_port"; do
    via=$(curl -s -o "$work/via" -w '%{http_code}' "http://127.0.0.1:$port/$path")
    if [[ $via != "$direct" ]] || ! cmp -s "$work/direct" "$work/via"; then
      echo "differs through nginx :$port: /$path ($direct direct, $via through nginx)"
      wrong=$((wrong + 1))
    fi
  done
done
cache=$(curl -s -o /dev/null -D - "http://127.0.0.1:$nginx4_port/$map" | tr -d '\r' | awk -F': ' 'tolower($1) == "x-cache-status" { print $2 }')
echo "1. answers through nginx: $wrong differ from an instance's own (7 paths, 3 nginx); a map asked again: cache $cache"
[[ $wrong == 0 ]] || exit 1

# --- 2. An instance killed and started again under load --------------------------------
# wrk's summary: its count of non-2xx answers and of socket errors.
wrk_counts() {
  awk '/Requests\/sec:/ { rate = $2 }
       /Non-2xx/ { bad = $NF }
       /Socket errors:/ { gsub(/,/, ""); errs = $4 + $6 + $8 + $10 }
       / requests in / { n = $1 }
       END { printf "%d %d %d %.0f\n", n, bad, errs, rate }' "$1"
}
echo "2. wrk -t2 -c$CONNECTIONS -d${KILL_SECONDS}s of location pages through nginx, 4 instances:"
for how in KILL TERM; do
  "${BENCH_ON_CLIENT[@]}" wrk -t2 -c"$CONNECTIONS" -d"${KILL_SECONDS}s" "http://127.0.0.1:$nginx4_port/$page" >"$work/wrk-kill" &
  wrk_pid=$!
  sleep $((KILL_SECONDS / 4))
  victim=${instance_pid[2]}
  kill -"$how" "$victim"
  wait "$victim" 2>/dev/null || true
  sleep $((KILL_SECONDS / 4))
  start_instance 2 "${instance_port[2]}"
  wait "$wrk_pid"
  read -r n bad errs rate < <(wrk_counts "$work/wrk-kill")
  retried=$(grep -c -e 'upstream prematurely closed' -e 'connect() failed' -e 'recv() failed' "$work/nginx-four/error.log" || true)
  echo "   SIG$how of instance 2 at $((KILL_SECONDS / 4)) s, started again $((KILL_SECONDS / 4)) s later:" \
       "$n requests, $bad non-2xx, $errs socket errors ($rate/s); nginx error log lines so far: $retried"
done

# --- 3. Throughput with 1, 2 and 4 instances ----------------------------------------------
echo "3. location pages per second through nginx, wrk -t2 -c$CONNECTIONS -d$DURATION, $ROUNDS interleaved rounds"
bench_load
declare -A rates
for ((r = 1; r <= ROUNDS; r++)); do
  line="   round $r:"
  for n in 1 2 4; do
    case $n in 1) port=$nginx1_port ;; 2) port=$nginx2_port ;; 4) port=$nginx4_port ;; esac
    "${BENCH_ON_CLIENT[@]}" wrk -t2 -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$port/$page" >"$work/wrk-rate"
    read -r _ bad errs rate < <(wrk_counts "$work/wrk-rate")
    rates[$n]+="$rate "
    line+="  $n: $rate/s"
    [[ $bad == 0 && $errs == 0 ]] || line+=" ($bad non-2xx, $errs socket errors)"
  done
  echo "$line"
done
bench_load
for n in 1 2 4; do
  printf '   %d instance(s): %s/s\n' "$n" "$(tr ' ' '\n' <<<"${rates[$n]}" | grep . | bench_stats %.0f)"
done
