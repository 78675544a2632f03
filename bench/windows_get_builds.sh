#!/usr/bin/env bash
# The Get part of bench/windows_vs_linux.sh for two builds of each side
# (before and after a change): bench_get_loop of the Linux builds and of the
# x86_64 Windows builds under wine64, CALLS Gets of the bundled service's
# location page for 8.8.8.8 a run (the median call, timed inside the process),
# and the plain blocking socket exchange of each side (the after builds') as
# the system's own cost. Each round runs every program once, the order turning
# from round to round; prints per program the median and range over the
# rounds, the ratios per round, and the load before and after. The builds are
# taken as they are: build bench_get_loop in each (and vimbrel-service in the
# second Linux one) first.
#
#   LINUX="build/before build/bench" WINDOWS="build/windows-before build/windows-bench" DATA_DIR=... bench/windows_get_builds.sh
#   ROUNDS=9 CALLS=500 ... bench/windows_get_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need wine wineserver winepath
bench_knobs ROUNDS=7 CALLS=300 DATA_DIR=data
read -r -a linux <<<"${LINUX:?LINUX=\"before after\": two Linux builds with bench/bench_get_loop}"
read -r -a windows <<<"${WINDOWS:?WINDOWS=\"before after\": two Windows builds with bench/bench_get_loop.exe}"
((${#linux[@]} == 2 && ${#windows[@]} == 2)) || { echo "two builds each" >&2; exit 1; }

[[ $DATA_DIR != data ]] || bench_need_data
BUILD=${linux[1]} bench_start_service --data-dir "$DATA_DIR"
url="http://127.0.0.1:$SERVICE_PORT/cgi-bin/ip2ll?name=8.8.8.8"
bench_start_wine

names=(linux-before linux-after wine-before wine-after linux-plain wine-plain)
cmds=(
  "${linux[0]}/bench/bench_get_loop $url $BENCH_TMP/0.htm $CALLS"
  "${linux[1]}/bench/bench_get_loop $url $BENCH_TMP/1.htm $CALLS"
  "wine ${windows[0]}/bench/bench_get_loop.exe $url $(win "$BENCH_TMP/2.htm") $CALLS"
  "wine ${windows[1]}/bench/bench_get_loop.exe $url $(win "$BENCH_TMP/3.htm") $CALLS"
  "${linux[1]}/bench/bench_get_loop $url $BENCH_TMP/4.htm $CALLS plain"
  "wine ${windows[1]}/bench/bench_get_loop.exe $url $(win "$BENCH_TMP/5.htm") $CALLS plain"
)
# A first run of each, not counted; all must have got the same page.
for i in "${!cmds[@]}"; do
  ${cmds[$i]} >/dev/null
  cmp -s "$BENCH_TMP/0.htm" "$BENCH_TMP/$i.htm" || { echo "${names[$i]} got another page" >&2; exit 1; }
done

echo "Get of the location page ($(stat -c %s "$BENCH_TMP/0.htm") bytes), $CALLS calls a run, $ROUNDS rounds"
echo "Linux: ${linux[*]}; Windows (x86_64 under wine64, $(wine --version)): ${windows[*]}"
bench_load
for ((r = 0; r < ROUNDS; r++)); do
  for ((k = 0; k < ${#cmds[@]}; k++)); do
    i=$(((k + r) % ${#cmds[@]}))
    ${cmds[$i]} | tr -d '\r' >>"$BENCH_TMP/${names[$i]}"
  done
done
bench_load

ratio() {  # label numerator denominator: per round
  printf "  %-30s %s\n" "$1" "$(paste -d' ' "$BENCH_TMP/$2" "$BENCH_TMP/$3" | awk '{ print $1 / $2 }' | bench_stats %.2fx)"
}
echo "per call, median [min, max] over the rounds:"
for n in "${names[@]}"; do printf "  %-30s %s us\n" "$n" "$(bench_stats %.1f <"$BENCH_TMP/$n")"; done
ratio "wine / Linux, before:" wine-before linux-before
ratio "wine / Linux, after:" wine-after linux-after
ratio "wine / Linux, plain (wine's):" wine-plain linux-plain
ratio "after / before, Linux:" linux-after linux-before
ratio "after / before, wine:" wine-after wine-before
ratio "Get / plain, Linux, after:" linux-after linux-plain
ratio "Get / plain, wine, after:" wine-after wine-plain
