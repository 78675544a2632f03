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
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

RUNS=${RUNS:-20}

bench_need_data
bench_build bench_window vimbrel-service
bench_load

echo "== offscreen platform"
QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_window" startup --runs "$RUNS"

if command -v Xvfb >/dev/null; then
  echo "== Xvfb (xcb platform)"
  source scripts/xvfb.sh
  xvfb_start "$BENCH_TMP/xvfb.log" -screen 0 1280x1024x24
  BENCH_PIDS+=("$XVFB_PID")
  QT_QPA_PLATFORM=xcb "$BUILD/bench/bench_window" startup --runs "$RUNS"
fi

echo "== ten lookups against the bundled service (offscreen)"
bench_start_service
QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$BENCH_TMP/time.txt" \
  "$BUILD/bench/bench_window" lookups --service "http://127.0.0.1:$SERVICE_PORT" --count 10
awk -F': ' '/Maximum resident set size/ { printf "peak resident memory (/usr/bin/time -v): %.1f MB\n", $2 / 1024 }' "$BENCH_TMP/time.txt"
bench_load
