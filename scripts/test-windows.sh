#!/usr/bin/env bash
# Builds the Windows sources with MinGW-w64 and runs their tests under wine,
# with the ANSI code page 932 as on the tool's own platform. The tests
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

# A wine prefix of the project's own, made once.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}" WINEDEBUG=-all
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wine wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
# The ANSI code page 932 of the tool's platform: wine 8 takes the code page from
# the locale's name (not from the prefix's registry), and names files in
# Japanese only when that locale exists; it is made here, in the build tree.
export LOCPATH="$PWD/build/locale"
[[ -d "$LOCPATH/ja_JP.UTF-8" ]] || { mkdir -p "$LOCPATH" && localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8"; }
export LC_ALL=ja_JP.UTF-8
# The window tests need a display; one server for the whole run, since all of
# a prefix's programs share the desktop the first of them opened.
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  ctest --test-dir build/windows-test --output-on-failure -j"$(nproc)"
