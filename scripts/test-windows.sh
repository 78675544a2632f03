#!/usr/bin/env bash
# Builds the Windows sources with MinGW-w64 for 32-bit Windows, the tool's own
# platform (build/windows), and runs their tests under Debian's wine32 through
# qemu-i386 (scripts/wine32.sh), with the ANSI code page 932 of a Japanese
# system. Where this machine cannot take that route (its kernel gives a user
# namespace no binfmt_misc of its own, or the route's packages cannot be
# fetched), the same tests built for 64-bit Windows (build/windows-test) run
# under wine64 instead, as twins.
# Last, the zip and the installer users download (scripts/test-windows-packages.sh).
#   JOBS=N scripts/test-windows.sh   (N: parallel builds and tests; default: every CPU)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
started=$SECONDS
phase() { echo "test-windows: $1 in $((SECONDS - started)) s"; started=$SECONDS; }
scripts/install-deps.sh windows
if scripts/wine32.sh check && scripts/wine32.sh setup; then
  arches=(i686) build=build/windows route="wine32 through qemu-i386"
  export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine32-prefix}"
else
  echo "test-windows: the 32-bit route is not available here; the x86_64 twins run under wine64 instead" >&2
  arches=(i686 x86_64) build=build/windows-test route="wine64, x86_64 twins"
  export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}"
fi
phase "set-up ($route)"
for arch in "${arches[@]}"; do
  scripts/build-windows-deps.sh "$arch"
done
cmake -S . -B build/windows --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/windows -j"$jobs"
if [[ "$build" == build/windows-test ]]; then
  cmake -S . -B build/windows-test --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/windows-test -j"$jobs"
fi
phase build

export WINEDEBUG=-all
# The ANSI code page 932 of the tool's platform: wine 8 takes the code page from
# the locale's name (not from the prefix's registry), and names files in
# Japanese only when that locale exists; it is made here, in the build tree.
export LOCPATH="$PWD/build/locale"
[[ -d "$LOCPATH/ja_JP.UTF-8" ]] || { mkdir -p "$LOCPATH" && localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8"; }
export LC_ALL=ja_JP.UTF-8
# The window tests need a display; one server for the whole run, since all of
# a prefix's programs share the desktop the first of them opened. A fresh
# prefix is made by one program alone first (scripts/wine32.sh does that for
# its own; wine64's is made here).
if [[ "$build" == build/windows-test && ! -f "$WINEPREFIX/system.reg" ]]; then
  wine wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
# One wineserver for the whole run: a server ending between two programs can
# still take the next one's connection and drop it ("recvmsg: Connection
# reset by peer").
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
phase "tests ($build)"
# What Windows users download: the zip and the installer's round trip.
scripts/test-windows-packages.sh
phase packages
