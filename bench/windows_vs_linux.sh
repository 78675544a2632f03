#!/usr/bin/env bash
# The Windows build against the Linux build on this machine: the whole scan of
# the generated 1 GB page (bench_grep_scan), the Linux program and the Windows
# one under wine taking turns round by round, the order alternating; beside
# it a program that does nothing, built both ways, for the cost of starting
# and ending a program (under wine: wine's own). Prints each one's median and
# range of wall time and of the measured process's CPU time, the ratio of the
# medians, the same ratio less each side's start-up (the work itself), and the
# load before and after.
#
# The Windows programs are the x86_64 build run by wine64: this kernel cannot
# run 32-bit programs, so the tool's own i686 build cannot be timed here.
#
#   bench/windows_vs_linux.sh
#   ROUNDS=9 BYTES=268435456 PAGE=/tmp/p.htm bench/windows_vs_linux.sh
#   WINDOWS_BUILD=build/windows-bench VIMBREL_WINDOWS_PREFIX=... bench/windows_vs_linux.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need /usr/bin/time wine wineserver winepath
ROUNDS=${ROUNDS:-7}
PAGE=${PAGE:-/tmp/vimbrel-bench-page.htm}
BYTES=${BYTES:-1073741824}
PATTERN='http://127.0.0.1:8053/'
WINDOWS_BUILD=${WINDOWS_BUILD:-build/windows-bench}
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix} WINEDEBUG=-all

bench_build bench_grep_scan bench_make_page bench_empty
cmake -S . -B "$WINDOWS_BUILD" --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIMBREL_BUILD_BENCH=ON -DVIMBREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$WINDOWS_BUILD" --target bench_grep_scan bench_empty -j2 >/dev/null

if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
cat "$PAGE" >/dev/null  # into the page cache

# One wine server for the whole run, lingering 30 s after the last program, so
# no round pays for starting one; the first runs of each program are not counted.
wineserver -p30
windows_page=$(winepath -w "$PAGE" 2>/dev/null)
linux_scan=("$BUILD/bench/bench_grep_scan" "$PATTERN" "$PAGE")
wine_scan=(wine "$WINDOWS_BUILD/bench/bench_grep_scan.exe" "$PATTERN" "$windows_page")
linux_empty=("$BUILD/bench/bench_empty")
wine_empty=(wine "$WINDOWS_BUILD/bench/bench_empty.exe")

# One run of the command after $1: appends "wall_ms cpu_ms" to $BENCH_TMP/$1 and
# prints what the program printed (line ends as Linux has them).
one() {
  local name=$1 start end out
  shift
  start=$(date +%s%N)
  out=$(/usr/bin/time -o "$BENCH_TMP/time" -f '%U %S' "$@" 2>/dev/null | tr -d '\r')
  end=$(date +%s%N)
  awk -v ns=$((end - start)) '{ printf "%.1f %.0f\n", ns / 1e6, ($1 + $2) * 1000 }' "$BENCH_TMP/time" >>"$BENCH_TMP/$name"
  echo "$out"
}

# The scans' counts must agree: the same page, the same matching lines.
count=$(one warm "${linux_scan[@]}")
wine_count=$(one warm "${wine_scan[@]}")
one warm "${wine_empty[@]}" >/dev/null
[[ $count == "$wine_count" ]] || { echo "matching lines differ: Linux $count, wine $wine_count" >&2; exit 1; }

echo "Windows build: x86_64 under wine64 ($(wine --version)); this kernel cannot run 32-bit programs"
bench_load
for ((i = 0; i < ROUNDS; i++)); do
  if ((i % 2)); then order=(wine linux); else order=(linux wine); fi
  for side in "${order[@]}"; do
    declare -n empty="${side}_empty" scan="${side}_scan"
    one "$side-empty" "${empty[@]}" >/dev/null
    c=$(one "$side-scan" "${scan[@]}")
    [[ $c == "$count" ]] || { echo "$side: $c matching lines against $count" >&2; exit 1; }
    unset -n empty scan
  done
done
bench_load

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
summary() {  # label file: median [min, max] of wall and CPU
  local wall cpu
  wall=$(cut -d' ' -f1 "$2" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f [%.1f, %.1f]", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }')
  cpu=$(cut -d' ' -f2 "$2" | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f [%.0f, %.0f]", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }')
  printf "  %-22s wall %s ms   CPU %s ms\n" "$1" "$wall" "$cpu"
}
echo "$ROUNDS interleaved rounds; page $(stat -c %s "$PAGE") bytes, $count matching lines; median [min, max]"
summary "Linux, empty program" "$BENCH_TMP/linux-empty"
summary "wine, empty program" "$BENCH_TMP/wine-empty"
summary "Linux, scan" "$BENCH_TMP/linux-scan"
summary "wine, scan" "$BENCH_TMP/wine-scan"
median_of() { cut -d' ' -f1 "$BENCH_TMP/$1" | median; }
# The same ratio round by round, less each side's start-up in that round.
work=$(paste -d' ' "$BENCH_TMP/linux-empty" "$BENCH_TMP/wine-empty" "$BENCH_TMP/linux-scan" "$BENCH_TMP/wine-scan" |
  awk '{ print ($7 - $3) / ($5 - $1) }' | sort -g | awk '{ v[NR] = $1 } END {
    printf "%.2fx [%.2f, %.2f]", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }')
awk -v le="$(median_of linux-empty)" -v we="$(median_of wine-empty)" -v ls="$(median_of linux-scan)" \
  -v ws="$(median_of wine-scan)" -v size="$(stat -c %s "$PAGE")" -v work="$work" 'BEGIN {
  printf "wine start-up and exit: %.1f ms (Linux: %.1f ms)\n", we, le
  printf "scan, wine / Linux, wall medians:            %.2fx (%.2f against %.2f GB/s)\n", ws / ls, size / ws / 1e6, size / ls / 1e6
  printf "scan less start-up, wine / Linux, medians:   %.2fx\n", (ws - we) / (ls - le)
  printf "the same, round by round:                    %s\n", work
  printf "target: the Windows build within 1.5x of the Linux one\n"
}'
echo "CPU is the measured process only: under wine the wine server's share is not in it"
