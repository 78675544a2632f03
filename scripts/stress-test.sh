#!/usr/bin/env bash
# Hunts tests that pass or fail by timing: runs every test of the suite again
# and again (until it fails, at most REPEATS times) with more tests at once
# than there are cores, while a from-scratch build of the project loads the
# machine the whole time. Plain build in build/, sanitized in build/asan.
#
#   scripts/stress-test.sh [--in-process] [plain|sanitized|both] [REPEATS]   (default: both 30)
#
# With both (the default) the two suites run at the same time; the plain one's
# whole output is in build/stress-plain.log. Any failure fails the run and is
# printed with its output. Not part of the normal test command: 30
# repetitions, a process per case and repetition as ctest runs them, take
# about an hour and a half on two cores for the plain suite and some three
# hours for the sanitized one. With --in-process each test program repeats
# its cases in one process instead (scripts/repeat-in-process.sh): the same
# cases as often under the same load, in a fraction of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
in_process=0
if [[ ${1:-} == --in-process ]]; then
  in_process=1
  shift
fi
mode="${1:-both}"
repeats="${2:-30}"
jobs=$(($(nproc) * 2))
case "$mode" in plain | sanitized | both) ;; *) echo "usage: $0 [--in-process] [plain|sanitized|both] [REPEATS]" >&2; exit 2 ;; esac

scripts/install-deps.sh

# The load: the project built from scratch over and over, in a folder of its
# own, in a process group of its own so that all of it stops with the run.
load_dir="$PWD/build/stress-load"
cmake -S . -B "$load_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_BUILD_TESTS=OFF >/dev/null
setsid bash -c "while :; do cmake --build '$load_dir' --clean-first -j$(nproc) >/dev/null 2>&1 || true; done" &
load_pid=$!
trap 'kill -- -"$load_pid" 2>/dev/null || true' EXIT

plain() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)"
  echo "stress-test: plain suite, up to $repeats runs of every test, $jobs at once, under load"
  if ((in_process)); then
    scripts/repeat-in-process.sh build "$repeats" "$jobs"
  else
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs" --repeat until-fail:"$repeats"
  fi
}
sanitized() {
  echo "stress-test: sanitized suite, up to $repeats runs of every test, $jobs at once, under load"
  if ((in_process)); then
    scripts/test-sanitized.sh --in-process "$repeats" "$jobs"
  else
    scripts/test-sanitized.sh -j"$jobs" --repeat until-fail:"$repeats"
  fi
}

# With both, the two suites run at the same time, each one more load on the other.
status=0
case "$mode" in
  plain) plain || status=1 ;;
  sanitized) sanitized || status=1 ;;
  both)
    plain >build/stress-plain.log 2>&1 &
    plain_pid=$!
    sanitized || status=1
    wait "$plain_pid" || status=1
    echo "stress-test: the plain suite's output:"
    grep -E "tests passed|tests failed|\*\*\*|Failed" build/stress-plain.log || true
    ;;
esac
if ((status)); then echo "stress-test: FAILED"; else echo "stress-test: passed"; fi
exit "$status"
