#!/usr/bin/env bash
# Instructions the bundled service executes per request (callgrind), which the
# machine's load does not move: for each build, a map (already drawn, as the
# tool asks for it again) and a location page for an IP literal, N requests
# from curl over kept-alive connections, less a run with none. With two
# builds, the rounds alternate which goes first.
#
#   bench/service_instructions.sh
#   BUILDS="build/before build/bench" N=1000 ROUNDS=5 bench/service_instructions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=5 N=1000

bench_need valgrind curl
bench_service_builds

map="map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif"
page="cgi-bin/ip2ll?name=8.8.8.8"

# Total instructions of one service run under callgrind that answers the map
# once (drawing it) and then `count` requests for `kind`.
instructions() {
  local build=$1 kind=$2 count=$3 log="$BENCH_TMP/cg.log" out="$BENCH_TMP/cg.out" port="" i
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/service/vimbrel-service" --port 0 2>"$log" &
  pid=$!
  # This runs in a subshell of its own: `pid` is not local, so that the trap still sees it.
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  for ((i = 0; i < 600; i++)); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -1)
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "vimbrel-service did not start under valgrind:" >&2; cat "$log" >&2; exit 1; }
  curl -sf -o /dev/null "http://127.0.0.1:$port/$map"
  for ((i = 0; i < count; i++)); do printf 'url = "http://127.0.0.1:%s/%s"\noutput = /dev/null\n' "$port" "${!kind}"; done \
    >"$BENCH_TMP/urls"
  ((count == 0)) || curl -sf -K "$BENCH_TMP/urls"
  # Under valgrind a SIGINT is now and then missed; idle time would then count.
  kill -INT "$pid"
  for ((i = 1; i <= 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    ((i % 20)) || kill -INT "$pid" 2>/dev/null || true
  done
  wait "$pid"
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

echo "$N requests per run over kept-alive connections, $ROUNDS rounds; builds: ${builds[*]}"
results="$BENCH_TMP/results"
: >"$results"
for ((r = 1; r <= ROUNDS; r++)); do
  for i in $(bench_turns "$r" "${#builds[@]}"); do
    for kind in map page; do
      rest=$(instructions "${builds[$i]}" "$kind" 0)
      busy=$(instructions "${builds[$i]}" "$kind" "$N")
      per=$(((busy - rest) / N))
      printf 'round %d: %-24s %-4s %8d instructions per request\n' "$r" "${builds[$i]}" "$kind" "$per"
      printf '%s %s\tinstructions_per_request=%d\n' "${builds[$i]}" "$kind" "$per" >>"$results"
    done
  done
done
echo "medians [ranges]:"
bench_summary "$results" instructions_per_request=%.0f
