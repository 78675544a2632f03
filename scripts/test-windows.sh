#!/usr/bin/env bash
# Builds the Windows sources with MinGW-w64 and runs their tests under wine,
# with the ANSI code page set to 932 as on the tool's own platform. The tests
# are built for 64-bit Windows and run by wine64, since wine32 needs a kernel
# that runs 32-bit programs (this machine's has none); the same sources and
# tests are also built for 32-bit Windows, the tool's own target, in build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
for arch in i686 x86_64; do
  scripts/build-windows-deps.sh "$arch"
done
cmake -S . -B build/windows --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/windows -j"$(nproc)"
cmake -S . -B build/windows-test --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/windows-test -j"$(nproc)"

# A wine prefix of the project's own, made once, with code page 932.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}" WINEDEBUG=-all
if [[ ! -f "$WINEPREFIX/.vimbrel-acp-932" ]]; then
  wine wineboot --init >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP /t REG_SZ /d 932 /f >/dev/null 2>&1
  wineserver --wait
  touch "$WINEPREFIX/.vimbrel-acp-932"
fi
ctest --test-dir build/windows-test --output-on-failure -j"$(nproc)"
