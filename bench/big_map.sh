#!/usr/bin/env bash
# A 8192 x 4096 map arriving as in the window, then a 512 x 256 one, in turns:
# the arrival's CPU time and the memory left allocated after each.
#
#   bench/big_map.sh                  # ROUNDS=5 BUILD=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_build bench_big_map
bench_load
"$BUILD/bench/bench_big_map" "${ROUNDS:-5}"
bench_load
