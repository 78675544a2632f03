#!/usr/bin/env bash
# Builds what Windows users download: the portable zip and the installer of
# the 32-bit program, in build/windows-packages/:
#   vimbrel-VERSION-win32.zip         the folder vimbrel-VERSION-win32\ with
#                                     vimbrel.exe and its text files
#   vimbrel-VERSION-win32-setup.exe   the per-user installer (dist/windows/vimbrel.nsi)
# The text files (README, LICENSE, DATA-ATTRIBUTION) are UTF-8 with a byte-order
# mark and CRLF line ends, as Notepad on every supported Windows reads them.
# The program is the one of the i686 build in build/windows (the one the
# Windows tests check), configured and built here if needed, without its
# debugging information. Every build of one commit gives the same bytes.
#   scripts/build-windows-packages.sh
# VIMBREL_WINDOWS_ARCH=x86_64 makes the same packages of the 64-bit twin
# (vimbrel-VERSION-win64*, from build/windows-test), never published: what
# the installer's test runs under wine64 where wine32 cannot run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
arch="${VIMBREL_WINDOWS_ARCH:-i686}"
case "$arch" in
  i686) default_build=windows bits=32 nsis_target=x86-unicode ;;
  x86_64) default_build=windows-test bits=64 nsis_target=amd64-unicode ;;
  *) echo "build-windows-packages: no packages for $arch" >&2; exit 2 ;;
esac
build="${VIMBREL_WINDOWS_BUILD:-$root/build/$default_build}"
out="$root/build/windows-packages"
for tool in makensis zip $arch-w64-mingw32-objcopy; do
  command -v "$tool" >/dev/null || { echo "build-windows-packages: $tool is missing (scripts/install-deps.sh windows)" >&2; exit 1; }
done

scripts/build-windows-deps.sh "$arch"
[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S . -B "$build" --toolchain "cmake/$arch-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${VIMBREL_JOBS:-3}" --target vimbrel
# The version, copyright and holder the build gave the program's own version
# resource (app/win32/CMakeLists.txt), for the installer's.
version_header="$build/app/win32/vimbrel_version.h"
defined() { sed -n "s/^#define $1 \"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" "$version_header"; }
version="$(defined VIMBREL_VERSION_TEXT)"
version4="$(defined VIMBREL_VERSION_NUMBERS | tr , .)"
copyright="$(defined VIMBREL_COPYRIGHT)"
publisher="$(defined VIMBREL_HOLDER)"
[[ -n "$version" && -n "$version4" && -n "$publisher" ]] || { echo "build-windows-packages: no version in $version_header" >&2; exit 1; }
name="vimbrel-$version-win$bits"

stage="$out/$name"
rm -rf "$stage" "$out/$name.zip" "$out/$name-setup.exe"
mkdir -p "$stage"
# The same bytes on every build of one commit: the copy's PE time stamp and the
# files' times are the commit's.
stamp="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
SOURCE_DATE_EPOCH="$stamp" "$arch-w64-mingw32-objcopy" --strip-debug "$build/app/win32/vimbrel.exe" "$stage/vimbrel.exe"
# UTF-8 with a byte-order mark and CRLF line ends.
windows_text() {
  { printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$1"; } >"$2"
}
windows_text dist/windows/README.txt "$stage/README.txt"
windows_text LICENSE "$stage/LICENSE.txt"
windows_text dist/DATA-ATTRIBUTION "$stage/DATA-ATTRIBUTION.txt"

touch -d "@$stamp" "$stage" "$stage"/*
(cd "$out" && TZ=UTC zip -q -X -r "$name.zip" "$name")

makensis -V2 -INPUTCHARSET UTF8 -DTARGET="$nsis_target" \
  -DVERSION="$version" -DVERSION4="$version4" -DSTAGE="$stage" \
  -DICON="$build/app/win32/vimbrel.ico" -DPUBLISHER="$publisher" -DCOPYRIGHT="$copyright" \
  -DOUTFILE="$out/$name-setup.exe" dist/windows/vimbrel.nsi
echo "build-windows-packages: $out/$name.zip and $out/$name-setup.exe"
