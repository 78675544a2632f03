#!/usr/bin/env bash
# Checks that a 32-bit Windows program runs on any i686 with x87 arithmetic
# (Windows 7 runs on CPUs without SSE2, or even SSE): no function uses an MMX,
# SSE or AVX register, nor a fence of SSE2, except the kernels chosen at run
# time after a CPU check, which are named after the instruction set they need.
#   check_cpu_floor.sh OBJDUMP PROGRAM.exe [KERNEL-NAME-REGEX]
set -euo pipefail
objdump="$1" exe="$2"
kernels="${3:-(Sse2|Ssse3|Sse41|Avx2)\\(}"
# (pause is rep nop, a no-op on older CPUs, so it passes.)
# Function starts are "ADDRESS <demangled name>:"; symbols that start with a
# dot name data kept in .text (exception tables), not code.
offenders="$("$objdump" -d -C --no-show-raw-insn "$exe" |
  awk -v kernels="$kernels" '
    /^[0-9a-f]+ <.*>:$/ { f = substr($0, index($0, "<") + 1); f = substr(f, 1, length(f) - 2); next }
    f == "" || f ~ /^\./ || f ~ kernels { next }
    /%[xyz]?mm[0-9]|\t(mfence|lfence|sfence|clflush|movnti)/ { n[f]++ }
    END { for (k in n) print n[k] " instructions in " k }' | sort -k4)"
if [[ -n "$offenders" ]]; then
  echo "$exe: SIMD instructions outside the run-time-chosen kernels:"
  sed 's/^/  /' <<<"$offenders"
  exit 1
fi
echo "$exe: no SIMD instruction outside the kernels matching $kernels"
