#!/usr/bin/env bash
# Builds everything (window, service, tests) with g++ under AddressSanitizer
# and UndefinedBehaviorSanitizer in build/asan and runs the whole test suite.
# Fails on any failing test and on any sanitizer report, also one from a child
# process whose exit status a test does not look at: every report is written
# to a log file, and any such file fails the run. Arguments are passed on to
# ctest (scripts/stress-test.sh uses them to repeat the suite), or with
# "--in-process REPEATS JOBS" the suite is repeated by
# scripts/repeat-in-process.sh instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

reports="$root/build/asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# A suppression that matched (the window's tests suppress fontconfig's caches)
# is no report, and must not leave a log file behind.
export LSAN_OPTIONS="print_suppressions=0"

# Set before the build too: test discovery runs the test programs.
CC=gcc CXX=g++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$(nproc)"

status=0
if [[ ${1:-} == --in-process ]]; then
  scripts/repeat-in-process.sh build/asan "$2" "$3" || status=$?
else
  QT_QPA_PLATFORM=offscreen ctest --test-dir build/asan --output-on-failure -j"$(nproc)" "$@" || status=$?
fi

if compgen -G "$reports/*" >/dev/null; then
  echo "test-sanitized: sanitizer reports:"
  for f in "$reports"/*; do
    echo "---- $f"
    cat "$f"
  done
  status=1
fi
exit "$status"
