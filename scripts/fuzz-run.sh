#!/usr/bin/env bash
# Fuzzes one target for a while, at low priority, from its committed corpus:
#   scripts/fuzz-run.sh <target> [seconds]      e.g. scripts/fuzz-run.sh gif_decode 600
# Needs the fuzz build (scripts/fuzz-smoke.sh makes it). New inputs the fuzzer
# finds go to build/fuzzing/runs/<target>/corpus, crashes and hangs next to it;
# the committed corpus is only read. The timeout is generous because the
# machine is shared and runs at nice 19; a real hang never ends. The last lines of the log give the
# number of executions (stat::number_of_executed_units).
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz-run.sh <target> [seconds]}"
seconds="${2:-600}"
exe="build/fuzzing/fuzz/fuzz_$target"
[[ -x "$exe" ]] || { echo "fuzz-run: $exe is not built (run scripts/fuzz-smoke.sh first)" >&2; exit 1; }
out="build/fuzzing/runs/$target"
mkdir -p "$out/corpus"
dirs=("$out/corpus" "fuzz/corpus/$target")
[[ -d "fuzz/regressions/$target" ]] && dirs+=("fuzz/regressions/$target")
nice -n 19 "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 \
  -artifact_prefix="$out/" "${dirs[@]}" >"$out/log" 2>&1 && rc=0 || rc=$?
grep -E "stat::number_of_executed_units|^SUMMARY|ERROR:|fuzz property broken" "$out/log" || true
exit "$rc"
