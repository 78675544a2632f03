#!/usr/bin/env bash
# Median and range of CPU time per benchmark over the repetitions in Google
# Benchmark JSON files (--benchmark_out=FILE --benchmark_repetitions=N), with
# the median throughput where the benchmark reports one:
#
#   bench/gbench_median.sh run.json [more.json ...]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

(($# > 0)) || { echo "usage: $0 RUN.json [MORE.json ...]" >&2; exit 2; }
# One line per repetition, tab-separated: name, CPU time, its unit, bytes per second (0: none).
python3 - "$@" >"$BENCH_TMP/runs" <<'PY'
import json, sys
for path in sys.argv[1:]:
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                print(b["run_name"], b["cpu_time"], b["time_unit"], b.get("bytes_per_second") or 0, sep="\t")
PY
cut -f1 "$BENCH_TMP/runs" | awk '!seen[$0]++' | while IFS= read -r name; do
  awk -F'\t' -v n="$name" '$1 == n' "$BENCH_TMP/runs" >"$BENCH_TMP/one"
  stats=$(cut -f2 "$BENCH_TMP/one" | bench_stats %.3f)
  unit=$(head -1 "$BENCH_TMP/one" | cut -f3)
  line=$(printf '%-45s %12s n=%d' "$name" "${stats/ / $unit }" "$(wc -l <"$BENCH_TMP/one")")
  if awk -F'\t' '$4 > 0 { found = 1 } END { exit !found }' "$BENCH_TMP/one"; then
    line+="  $(awk -F'\t' '$4 > 0 { print $4 / 1e9 }' "$BENCH_TMP/one" | bench_median %.2f) GB/s"
  fi
  echo "$line"
done
