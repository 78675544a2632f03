#!/usr/bin/env bash
# Builds what Windows users download: the portable zip of the 32-bit program,
# in build/windows-packages/:
#   vimbrel-VERSION-win32.zip         the folder vimbrel-VERSION-win32\ with
#                                     vimbrel.exe and its text files
# The text files (README, LICENSE, DATA-ATTRIBUTION) are UTF-8 with a byte-order
# mark and CRLF line ends, as Notepad on every supported Windows reads them.
# The program is the one of the i686 build in build/windows (the one the
# Windows tests check), configured and built here if needed, without its
# debugging information.
#   scripts/build-windows-packages.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${VIMBREL_WINDOWS_BUILD:-$root/build/windows}"
out="$root/build/windows-packages"
for tool in zip i686-w64-mingw32-objcopy; do
  command -v "$tool" >/dev/null || { echo "build-windows-packages: $tool is missing (scripts/install-deps.sh windows)" >&2; exit 1; }
done

scripts/build-windows-deps.sh i686
[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S . -B "$build" --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${VIMBREL_JOBS:-3}" --target vimbrel
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n "$version" ]] || { echo "build-windows-packages: no project version in $build" >&2; exit 1; }
name="vimbrel-$version-win32"

stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
i686-w64-mingw32-objcopy --strip-debug "$build/app/win32/vimbrel.exe" "$stage/vimbrel.exe"
# UTF-8 with a byte-order mark and CRLF line ends.
windows_text() {
  { printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$1"; } >"$2"
}
windows_text dist/windows/README.txt "$stage/README.txt"
windows_text LICENSE "$stage/LICENSE.txt"
windows_text dist/DATA-ATTRIBUTION "$stage/DATA-ATTRIBUTION.txt"

# The same bytes on every build of one commit: the files' times are the commit's.
stamp="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
touch -d "@$stamp" "$stage" "$stage"/*
(cd "$out" && TZ=UTC zip -q -X -r "$name.zip" "$name")

echo "build-windows-packages: $out/$name.zip"
