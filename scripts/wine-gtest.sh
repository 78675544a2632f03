#!/usr/bin/env bash
# Runs one Windows test program under wine and judges it by gtest's own
# summary: wine may fail to run a program and still exit 0.
#   scripts/wine-gtest.sh PROGRAM.exe [gtest flags]
set -uo pipefail
program="$1"
shift
export WINEDEBUG=-all  # WINEPREFIX: scripts/test-windows.sh makes one of the project's own
# VIMBREL_WINE: what runs the program (the tests' build sets it: scripts/wine32.sh
# run for 32-bit programs); wine64's `wine` by default.
read -ra wine <<<"${VIMBREL_WINE:-wine}"
# The tool's platform has the ANSI code page 932: wine 8 takes it from the
# locale's name, which scripts/test-windows.sh makes in the build tree.
export LC_ALL=ja_JP.UTF-8 LOCPATH="${LOCPATH:-$(cd "$(dirname "$0")/.." && pwd)/build/locale}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"${wine[@]}" "$program" --gtest_color=no "$@" >"$out" 2>&1
rc=$?
cat "$out"
if ((rc != 0)) || ! grep -q '^\[  PASSED  \] [0-9]* test' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-gtest: $(basename "$program") failed (exit $rc)" >&2
  exit 1
fi
