#!/usr/bin/env python3
"""Median and range of CPU time per benchmark over the repetitions in Google
Benchmark JSON files (--benchmark_out=FILE --benchmark_repetitions=N):

    bench/gbench_median.py run.json [more.json ...]
"""
import json
import statistics
import sys

runs = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                runs.setdefault(b["run_name"], []).append((b["cpu_time"], b["time_unit"], b))
for name, rs in runs.items():
    times = sorted(t for t, _, _ in rs)
    unit = rs[0][1]
    extra = ""
    rates = [b.get("bytes_per_second") for _, _, b in rs if b.get("bytes_per_second")]
    if rates:
        extra = f"  {statistics.median(rates) / 1e9:.2f} GB/s"
    print(f"{name:45s} {statistics.median(times):12.3f} {unit} [{times[0]:.3f}, {times[-1]:.3f}] n={len(times)}{extra}")
