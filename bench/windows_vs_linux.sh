#!/usr/bin/env bash
# The Windows build against the Linux build on this machine, taking turns
# round by round, the order alternating:
#   - a program that does nothing, built both ways: the cost of starting and
#     ending a program (under wine: wine's own);
#   - the whole scan of the generated 1 GB page (bench_grep_scan), timed from
#     outside, so the start-up is in it; the ratio is also given less each
#     side's start-up in the same round (the work itself);
#   - Gets of the bundled service's location page for 8.8.8.8 by one client
#     (bench_get_loop: CALLS calls, the median timed inside the process, so no
#     start-up is in it), and the same exchange over plain blocking socket
#     calls, which under wine gives wine's own cost of the sockets.
# Prints each one's median and range over the rounds, the ratios of the
# medians, and the load before and after.
#
# The Windows programs are the x86_64 build run by wine64: this kernel cannot
# run 32-bit programs, so the tool's own i686 build cannot be timed here.
#
#   bench/windows_vs_linux.sh
#   ROUNDS=9 CALLS=500 BYTES=268435456 DATA_DIR=/elsewhere/data bench/windows_vs_linux.sh
#   WINDOWS_BUILD=build/windows-bench VIMBREL_WINDOWS_PREFIX=... bench/windows_vs_linux.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need /usr/bin/time wine wineserver winepath
bench_knobs ROUNDS=7 CALLS=300 PAGE=/tmp/vimbrel-bench-page.htm BYTES=1073741824 DATA_DIR=data
PATTERN='http://127.0.0.1:8053/'
WINDOWS_BUILD=${WINDOWS_BUILD:-build/windows-bench}

[[ $DATA_DIR != data ]] || bench_need_data
bench_build bench_grep_scan bench_make_page bench_empty bench_get_loop vimbrel-service
toolchain=()  # given once: a configured tree keeps it
[[ -f $WINDOWS_BUILD/CMakeCache.txt ]] || toolchain=(--toolchain cmake/x86_64-w64-mingw32.cmake)
cmake -S . -B "$WINDOWS_BUILD" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIMBREL_BUILD_BENCH=ON -DVIMBREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$WINDOWS_BUILD" --target bench_grep_scan bench_empty bench_get_loop -j2 >/dev/null

if [[ ! -f $PAGE || $(stat -c %s "$PAGE") -lt $BYTES ]]; then
  echo "writing $PAGE ($BYTES bytes)"
  "$BUILD/bench/bench_make_page" "$PAGE" "$BYTES" "$PATTERN" >/dev/null
fi
cat "$PAGE" >/dev/null  # into the page cache
bench_start_service --data-dir "$DATA_DIR"
url="http://127.0.0.1:$SERVICE_PORT/cgi-bin/ip2ll?name=8.8.8.8"

# The first runs of each program are not counted.
bench_start_wine
linux_empty=("$BUILD/bench/bench_empty")
wine_empty=(wine "$WINDOWS_BUILD/bench/bench_empty.exe")
linux_scan=("$BUILD/bench/bench_grep_scan" "$PATTERN" "$PAGE")
wine_scan=(wine "$WINDOWS_BUILD/bench/bench_grep_scan.exe" "$PATTERN" "$(win "$PAGE")")
linux_get=("$BUILD/bench/bench_get_loop" "$url" "$BENCH_TMP/linux.htm" "$CALLS")
wine_get=(wine "$WINDOWS_BUILD/bench/bench_get_loop.exe" "$url" "$(win "$BENCH_TMP/wine.htm")" "$CALLS")
linux_plain=("${linux_get[@]}" plain)
wine_plain=("${wine_get[@]}" plain)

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

# Both builds must do the same work: the same matching lines, the same page got.
count=$(one warm "${linux_scan[@]}")
wine_count=$(one warm "${wine_scan[@]}")
[[ $count == "$wine_count" ]] || { echo "matching lines differ: Linux $count, wine $wine_count" >&2; exit 1; }
one warm "${wine_empty[@]}" >/dev/null
one warm "${linux_get[@]}" >/dev/null
one warm "${wine_get[@]}" >/dev/null
cmp -s "$BENCH_TMP/linux.htm" "$BENCH_TMP/wine.htm" || { echo "the two builds got different pages" >&2; exit 1; }
cp "$BENCH_TMP/linux.htm" "$BENCH_TMP/got.htm"
one warm "${linux_plain[@]}" >/dev/null
one warm "${wine_plain[@]}" >/dev/null
for f in linux wine; do
  cmp -s "$BENCH_TMP/got.htm" "$BENCH_TMP/$f.htm" || { echo "the plain exchange ($f) got another page" >&2; exit 1; }
done

echo "Windows build: x86_64 under wine64 ($(wine --version)); this kernel cannot run 32-bit programs"
bench_load
for ((i = 0; i < ROUNDS; i++)); do
  if ((i % 2)); then order=(wine linux); else order=(linux wine); fi
  for side in "${order[@]}"; do
    declare -n empty="${side}_empty" scan="${side}_scan" get="${side}_get" plain="${side}_plain"
    one "$side-empty" "${empty[@]}" >/dev/null
    c=$(one "$side-scan" "${scan[@]}")
    [[ $c == "$count" ]] || { echo "$side: $c matching lines against $count" >&2; exit 1; }
    one "$side-get-run" "${get[@]}" >>"$BENCH_TMP/$side-get"
    one "$side-plain-run" "${plain[@]}" >>"$BENCH_TMP/$side-plain"
    unset -n empty scan get plain
  done
done
bench_load

median() { bench_median %.3f; }
wall() { cut -d' ' -f1 "$BENCH_TMP/$1"; }
cpu() { cut -d' ' -f2 "$BENCH_TMP/$1"; }
row() {  # label file: wall and CPU of whole runs
  printf "  %-22s wall %s ms   CPU %s ms\n" "$1" "$(wall "$2" | bench_stats %.1f)" "$(cpu "$2" | bench_stats %.0f)"
}
ratio() {  # label numerator-file denominator-file: per round, from the first column
  printf "  %s %s\n" "$1" "$(paste -d' ' <(cut -d' ' -f1 "$BENCH_TMP/$2") <(cut -d' ' -f1 "$BENCH_TMP/$3") |
    awk '{ print $1 / $2 }' | bench_stats %.2fx)"
}
size=$(stat -c %s "$PAGE")
echo "$ROUNDS interleaved rounds; median [min, max] over the rounds"
echo "start-up and exit:"
row "Linux, empty program" linux-empty
row "wine, empty program" wine-empty
echo "scan of $size bytes, $count matching lines, whole runs:"
row "Linux" linux-scan
row "wine" wine-scan
paste -d' ' "$BENCH_TMP/linux-empty" "$BENCH_TMP/linux-scan" | awk '{ print $3 - $1 }' >"$BENCH_TMP/linux-work"
paste -d' ' "$BENCH_TMP/wine-empty" "$BENCH_TMP/wine-scan" | awk '{ print $3 - $1 }' >"$BENCH_TMP/wine-work"
echo "  Linux less start-up    $(bench_stats %.1f <"$BENCH_TMP/linux-work") ms" \
  "($(awk -v s="$size" -v m="$(median <"$BENCH_TMP/linux-work")" 'BEGIN { printf "%.2f", s / m / 1e6 }') GB/s)"
echo "  wine less start-up     $(bench_stats %.1f <"$BENCH_TMP/wine-work") ms" \
  "($(awk -v s="$size" -v m="$(median <"$BENCH_TMP/wine-work")" 'BEGIN { printf "%.2f", s / m / 1e6 }') GB/s)"
ratio "wine / Linux, whole runs:     " wine-scan linux-scan
ratio "wine / Linux, less start-up:  " wine-work linux-work
echo "Get of the location page ($(stat -c %s "$BENCH_TMP/linux.htm") bytes) from vimbrel-service on 127.0.0.1, per call, $CALLS calls a round:"
echo "  Linux, Get             $(bench_stats %.1f <"$BENCH_TMP/linux-get") us"
echo "  wine, Get              $(bench_stats %.1f <"$BENCH_TMP/wine-get") us"
echo "  Linux, plain sockets   $(bench_stats %.1f <"$BENCH_TMP/linux-plain") us"
echo "  wine, plain sockets    $(bench_stats %.1f <"$BENCH_TMP/wine-plain") us"
ratio "wine / Linux, Get:            " wine-get linux-get
ratio "wine / Linux, plain (wine's): " wine-plain linux-plain
ratio "Get / plain, Linux:           " linux-get linux-plain
ratio "Get / plain, wine:            " wine-get wine-plain
echo "target: the Windows build within 1.5x of the Linux one"
echo "CPU is the measured process's only: under wine the wine server's share is not in it"
