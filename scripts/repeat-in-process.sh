#!/usr/bin/env bash
# Runs every test of a build REPEATS times, each test program repeating all
# its cases in one process (--gtest_repeat), JOBS programs at once; the fuzz
# corpus replays go through ctest. Much cheaper than a process per case and
# repetition, since starting a program (a sanitized one above all) costs more
# than most of its cases; what it gives up is the fresh process per case
# that ctest gives, which the ordinary test run keeps checking.
#
#   scripts/repeat-in-process.sh BUILD_DIR REPEATS JOBS
#
# Each program's whole output is kept in BUILD_DIR/repeat-logs; the output of
# every program that fails is printed.
set -euo pipefail
(($# == 3)) || { echo "usage: $0 BUILD_DIR REPEATS JOBS" >&2; exit 2; }
build=$(realpath "$1")
repeats=$2
jobs=$3
logs="$build/repeat-logs"
rm -rf "$logs"
mkdir -p "$logs"

mapfile -t programs < <(find "$build/tests" -mindepth 2 -maxdepth 2 -type f -executable -name 'test_*' | sort)
((${#programs[@]})) || { echo "repeat-in-process: no test programs in $build/tests" >&2; exit 1; }

# One program, from its own folder as ctest runs it; its exit status into a file beside its log.
run_program() {
  local program=$1 repeats=$2 logs=$3 name
  name=$(basename "$program")
  local status=0
  (cd "$(dirname "$program")" && QT_QPA_PLATFORM=offscreen "./$name" --gtest_repeat="$repeats" --gtest_brief=1) \
    >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
  echo "repeat-in-process: $name x$repeats: $( ((status == 0)) && echo passed || echo "FAILED ($status)")"
}
export -f run_program

echo "repeat-in-process: ${#programs[@]} test programs, every case $repeats times, $jobs programs at once"
status=0
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_program "$@"' _ {} "$repeats" "$logs" || status=1
ctest --test-dir "$build" -R '^fuzz_replay' -j"$jobs" --repeat until-fail:"$repeats" --output-on-failure \
  >"$logs/fuzz-replays.log" 2>&1 || { status=1; cat "$logs/fuzz-replays.log"; }
grep -h "tests passed" "$logs/fuzz-replays.log" | sed 's/^/repeat-in-process: fuzz corpus replays: /' || true

for f in "$logs"/*.status; do
  [[ $(cat "$f") == 0 ]] && continue
  status=1
  echo "---- ${f%.status}.log"
  grep -E -B2 -A20 "\[  FAILED  \]|ERROR: |runtime error|Failure" "${f%.status}.log" | head -200 || tail -50 "${f%.status}.log"
done
exit "$status"
