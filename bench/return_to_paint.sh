#!/usr/bin/env bash
# From Return in the host field to both panes painted, on the real window
# under Xvfb (xcb platform), the key pressed from outside with xdotool; in the
# same run, interleaved, the lookup's parts on their own with the same platform
# code (page GET, scan, map GET, arrival), their sum and the ratio.
#
#   bench/return_to_paint.sh
#   BUILD=build/mine ROUNDS=30 HOST=1.1.1.1 bench/return_to_paint.sh
#   bench/return_to_paint.sh --compare-fresh-pictures   # also the map arrival without spares
#   BUILDS="build/before build/bench" TURNS=3 bench/return_to_paint.sh
#       builds taking turns, TURNS times each, as they are built (the
#       service always from $BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs ROUNDS=15 HOST=8.8.8.8 TURNS=1

bench_need Xvfb xdotool
bench_need_data
read -r -a builds <<<"${BUILDS:-$BUILD}"
if [[ -n ${BUILDS:-} ]]; then bench_build vimbrel-service; else bench_build bench_window vimbrel-service; fi
bench_start_service

source scripts/xvfb.sh
xvfb_start "$BENCH_TMP/xvfb.log" -screen 0 1280x1024x24
BENCH_PIDS+=("$XVFB_PID")

for ((turn = 1; turn <= TURNS; turn++)); do
  for build in "${builds[@]}"; do
    echo "== $build"
    bench_load
    QT_QPA_PLATFORM=xcb "$build/bench/bench_window" return-to-paint \
      --service "http://127.0.0.1:$SERVICE_PORT" --rounds "$ROUNDS" --host "$HOST" "$@"
  done
done
bench_load
