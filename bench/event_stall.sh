#!/usr/bin/env bash
# Longest event-loop stall with the window's wait (a nested Qt event loop, the
# offscreen platform): a 1 ms timer records the gaps between its ticks while a
# Get waits on a slow loopback server and while the scanner reads a generated
# 1 GB page, pumping per read. The idle loop, timed in the same run, is the
# machine's own floor. "cpu max" is the longest thread CPU time the tool's
# code ran between two turns of the event loop, which the machine's load does
# not stretch; "held max" is the same in wall time.
#
#   bench/event_stall.sh
#   BUILD=build/mine PAGE=/tmp/p.htm WAIT_MS=3000 bench/event_stall.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs PAGE=/tmp/vimbrel-bench-page.htm BYTES=1073741824 WAIT_MS=2000

bench_build bench_event_stall bench_make_page
if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" 'http://127.0.0.1:8053/' >/dev/null
fi
cat "$PAGE" >/dev/null  # into the page cache

bench_load
QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_event_stall" "$PAGE" --wait-ms "$WAIT_MS" | tee "$BENCH_TMP/out"
bench_load
# The phase name fills the first 34 columns; then wall, ticks, gap max, p99.9, >10ms, turns, cpu max, held max.
awk '
  /^(idle|Get|scan)/ {
    split(substr($0, 36), f, " ")
    if ($1 == "idle") { floor = f[3]; next }
    if (f[3] > worst) worst = f[3]
    if (f[7] > cpu) cpu = f[7]
  }
  END {
    printf "longest gap while working: %.2f ms (idle floor in the same run: %.2f ms); longest CPU stretch of ours: %.3f ms\n", worst, floor, cpu
    printf "target: at most 10 ms: %s\n", worst <= 10 ? "met" : (cpu <= 10 ? "gap over 10 ms, but our CPU stretch is under it: the machine'"'"'s load" : "missed")
  }' "$BENCH_TMP/out"
