#!/usr/bin/env bash
# GET into a file by two builds of our HTTP client (bench_get, one Get as the
# tool does it), against two references: `curl -s -o` and the bare socket loop
# (rawget: `bench_get URL FILE raw` of the last build, blocking calls, the body
# read and dropped), from nginx on 127.0.0.1, for each body size in BYTES (1 MB,
# and 725 bytes like a location page). Each of ROUNDS rounds runs all four in
# one hyperfine run, the order turning from round to round; prints per program
# the median and range of the round medians, its CPU time (user + system) and
# the ratios: second build to first, each build to each reference.
# CALLGRIND=1 (the default) adds the instructions each process executes, which
# the machine's load does not move.
#
#   BUILDS="build/before build/bench" bench/get_builds.sh
#   BUILDS="a b" NAMES="before after" BYTES="1048576 725" RUNS=200 ROUNDS=5 bench/get_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_knobs RUNS=200 ROUNDS=5 "BYTES=1048576 725" CALLGRIND=1

bench_need hyperfine curl
read -r -a builds <<<"${BUILDS:?BUILDS=\"before after\": two builds with bench/bench_get}"
for b in "${builds[@]}"; do
  [[ -x $b/bench/bench_get ]] || { echo "$b/bench/bench_get is missing: build bench_get there" >&2; exit 1; }
done
read -r -a labels <<<"${NAMES:-${builds[*]}}"

mkdir -p "$BENCH_TMP/www"
for bytes in $BYTES; do head -c "$bytes" /dev/urandom >"$BENCH_TMP/www/body-$bytes.bin"; done
chmod -R a+rX "$BENCH_TMP/www"
bench_start_nginx "$BENCH_TMP/www"

# Median and range of a column of numbers.
stats() { sort -g | awk '{ v[++n] = $1 } END { m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2; printf "%s %s %s\n", m, v[1], v[n] }'; }

echo "builds: ${builds[*]} (${labels[*]}); $ROUNDS rounds of $RUNS runs each, per size"
for bytes in $BYTES; do
  url="http://127.0.0.1:$NGINX_PORT/body-$bytes.bin"
  names=(curl rawget "${labels[@]}")
  cmds=("curl -s -o $BENCH_TMP/out-0 $url" "${builds[-1]}/bench/bench_get $url $BENCH_TMP/out-1 raw")
  for i in "${!builds[@]}"; do cmds+=("${builds[$i]}/bench/bench_get $url $BENCH_TMP/out-$((i + 2))"); done
  for i in "${!cmds[@]}"; do
    ${cmds[$i]}
    ((i == 1)) && continue  # rawget keeps nothing
    cmp -s "$BENCH_TMP/www/body-$bytes.bin" "$BENCH_TMP/out-$i" || { echo "${names[$i]}: the file differs" >&2; exit 1; }
  done

  echo "== GET of $bytes bytes"
  bench_load
  medians="$BENCH_TMP/medians-$bytes"
  : >"$medians"
  for ((r = 0; r < ROUNDS; r++)); do
    order=()
    for ((k = 0; k < ${#cmds[@]}; k++)); do order+=($(((k + r) % ${#cmds[@]}))); done
    args=()
    for i in "${order[@]}"; do args+=("${cmds[$i]}"); done
    hyperfine -N --style none --warmup 10 --runs "$RUNS" --export-json "$BENCH_TMP/round.json" \
      "${args[@]}" >/dev/null 2>>"$BENCH_TMP/hyperfine.err"
    # The JSON lists the commands in the order given: per command its median
    # wall time, then its mean user and system time.
    awk -v r="$r" -v order="${order[*]}" '
      { gsub(/[ ,]/, ""); split($0, f, ":") }
      BEGIN { split(order, o, " ") }
      f[1] == "\"median\"" { med = f[2] }
      f[1] == "\"user\"" { user = f[2] }
      f[1] == "\"system\"" { print r, o[++k], med, user + f[2] }
    ' "$BENCH_TMP/round.json" >>"$medians"
    printf 'round %d (%s):' "$((r + 1))" "$(cut -d' ' -f1-3 /proc/loadavg)"
    for i in "${!cmds[@]}"; do
      awk -v r="$r" -v i="$i" -v n="${names[$i]}" '$1 == r && $2 == i { printf " %s %.3f ms (CPU %.3f ms);", n, $3 * 1e3, $4 * 1e3 }' "$medians"
    done
    echo
  done
  bench_load
  for i in "${!cmds[@]}"; do
    read -r m lo hi < <(awk -v i="$i" '$2 == i { print $3 }' "$medians" | stats)
    printf '%-28s median of round medians %7.3f ms (%.3f to %.3f)\n' "${names[$i]}" "$(awk -v x="$m" 'BEGIN { print x * 1e3 }')" \
      "$(awk -v x="$lo" 'BEGIN { print x * 1e3 }')" "$(awk -v x="$hi" 'BEGIN { print x * 1e3 }')"
  done
  for i in "${!cmds[@]}"; do
    read -r m lo hi < <(awk -v i="$i" '$2 == i { print $4 * 1e3 }' "$medians" | stats)
    printf '%-28s CPU time (user + system, round means) %.3f ms (%.3f to %.3f)\n' "${names[$i]}" "$m" "$lo" "$hi"
  done
  # Per round, the second build over the first, and each build over each reference.
  ratio() {  # over under target
    read -r m lo hi < <(awk -v a="$1" -v b="$2" '{ t[$1, $2] = $3 } END { for (r = 0; t[r, a] != ""; r++) print t[r, a] / t[r, b] }' "$medians" | stats)
    printf '%-28s ratio of round medians %.3f (%.3f to %.3f)%s\n' "${names[$1]}/${names[$2]}" "$m" "$lo" "$hi" "$3"
  }
  ((${#cmds[@]} > 3)) && ratio 3 2 ""
  for ((i = 2; i < ${#cmds[@]}; i++)); do
    ratio "$i" 0 "; target: at most 1.1"
    ratio "$i" 1 "; target: at most 1.2"
  done

  if [[ $CALLGRIND == 1 ]] && command -v valgrind >/dev/null; then
    cg="$BENCH_TMP/cg-$bytes"
    : >"$cg"
    for ((r = 0; r < ROUNDS; r++)); do
      for ((k = 0; k < ${#cmds[@]}; k++)); do
        i=$(((k + r) % ${#cmds[@]}))
        valgrind --tool=callgrind --callgrind-out-file="$BENCH_TMP/cg.out" ${cmds[$i]} >/dev/null 2>&1
        echo "$i $(awk '/^summary:/ { print $2 }' "$BENCH_TMP/cg.out")" >>"$cg"
      done
    done
    for i in "${!cmds[@]}"; do
      read -r m lo hi < <(awk -v i="$i" '$1 == i { print $2 }' "$cg" | stats)
      printf '%-28s instructions (callgrind, whole process) %.3f M (%.3f to %.3f)\n' "${names[$i]}" \
        "$(awk -v x="$m" 'BEGIN { print x / 1e6 }')" "$(awk -v x="$lo" 'BEGIN { print x / 1e6 }')" "$(awk -v x="$hi" 'BEGIN { print x / 1e6 }')"
    done
  fi
done
