#!/usr/bin/env bash
# The window's start-up and its memory after ten lookups, with the real window
# (bench_window links the window library; the tool itself has no hooks).
#  - Start-up: spawn to first Show and to first paint, the tool's window and a
#    bare Qt widget interleaved, on the offscreen platform and, when Xvfb is
#    there, on a real X server.
#  - Memory: ten lookups of IP literals against the bundled service, then
#    VmRSS from /proc/self/status; /usr/bin/time -v gives the peak from outside.
#
#   bench/window.sh
#   BUILD=build/mine RUNS=30 bench/window.sh
#   BUILDS="build/before build/bench" TURNS=5 bench/window.sh
#       builds taking turns, TURNS times each, as they are built (the
#       service always from $BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs RUNS=20 TURNS=1

bench_need_data
read -r -a builds <<<"${BUILDS:-$BUILD}"
if [[ -n ${BUILDS:-} ]]; then bench_build vimbrel-service; else bench_build bench_window vimbrel-service; fi
bench_load

if command -v Xvfb >/dev/null; then
  source scripts/xvfb.sh
  xvfb_start "$BENCH_TMP/xvfb.log" -screen 0 1280x1024x24
  BENCH_PIDS+=("$XVFB_PID")
fi
bench_start_service

for ((turn = 1; turn <= TURNS; turn++)); do
  for build in "${builds[@]}"; do
    echo "==== $build"
    echo "== offscreen platform"
    QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" startup --runs "$RUNS"
    if [[ -n ${DISPLAY:-} ]]; then
      echo "== Xvfb (xcb platform)"
      QT_QPA_PLATFORM=xcb "$build/bench/bench_window" startup --runs "$RUNS"
    fi
    echo "== ten lookups against the bundled service (offscreen)"
    QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$BENCH_TMP/time.txt" \
      "$build/bench/bench_window" lookups --service "http://127.0.0.1:$SERVICE_PORT" --count 10
    awk -F': ' '/Maximum resident set size/ { printf "peak resident memory (/usr/bin/time -v): %.1f MB\n", $2 / 1024 }' "$BENCH_TMP/time.txt"
    bench_load
  done
done
