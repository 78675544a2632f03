#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan, in build/fuzzing) and runs each
# briefly over its committed starting corpus and kept crash inputs. Any crash,
# sanitizer report, broken property or hang fails the run. New inputs the
# fuzzer finds go to a temporary folder, never into the committed corpus.
#   FUZZ_SMOKE_SECONDS  time per target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SMOKE_SECONDS:-10}"

# Not build/fuzz: that is the plain build's own folder for fuzz/, and this
# build's test lists there would join the plain suite's next run.
CC=clang CXX=clang++ cmake -S . -B build/fuzzing -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBREL_BUILD_FUZZ=ON \
  -DVIMBREL_BUILD_APP=OFF -DVIMBREL_BUILD_TESTS=OFF -DVIMBREL_SANITIZE=ON >/dev/null
cmake --build build/fuzzing --target fuzz_all -j"$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=()
count=0
for corpus in fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  exe="build/fuzzing/fuzz/fuzz_$name"
  dirs=("$work/$name" "$corpus")
  [[ -d "fuzz/regressions/$name" ]] && dirs+=("fuzz/regressions/$name")
  mkdir -p "$work/$name"
  count=$((count + 1))
  if "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$name-" "${dirs[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz-smoke: $name clean, $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log") runs"
  else
    echo "fuzz-smoke: $name FAILED; the end of its log:"
    tail -n 80 "$work/$name.log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz-smoke: ${#failed[@]} of $count targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz-smoke: all $count targets clean"
