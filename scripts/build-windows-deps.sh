#!/usr/bin/env bash
# Builds the libraries the Windows build needs and Debian ships only for Linux:
# giflib from Debian's own source package, GoogleTest from Debian's googletest
# sources in /usr/src. Both land in build/windows-deps-ARCH (the prefix the
# Windows build searches); a library already there is not built again.
#   scripts/build-windows-deps.sh [i686|x86_64]   (default i686)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
arch="${1:-i686}"
prefix="${VIMBREL_WINDOWS_PREFIX:-$root/build/windows-deps-$arch}"
toolchain="$root/cmake/$arch-w64-mingw32.cmake"
[[ -f "$toolchain" ]] || { echo "build-windows-deps: no toolchain for $arch" >&2; exit 2; }
cc=$arch-w64-mingw32-gcc-posix
mkdir -p "$prefix/include" "$prefix/lib"
work="$(mktemp -d)"
# apt-get source run as root downloads as the _apt user, into this folder.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
trap 'rm -rf "$work"' EXIT

# giflib is compiled for the CPUs the program runs on (cmake/mingw-w64.cmake
# says why): any i686 for 32-bit Windows. A library built with other flags is
# built again.
case "$arch" in
  i686) gif_cflags="-O2 -march=i686 -mtune=generic -mfpmath=387" ;;
  *) gif_cflags="-O2" ;;
esac
if [[ ! -f "$prefix/lib/libgif.a" || "$(cat "$prefix/lib/libgif.cflags" 2>/dev/null)" != "$gif_cflags" ]]; then
  # apt-get source needs a deb-src entry. The one used here lives in a private
  # apt state in the work folder (nothing of the machine's apt is changed, so
  # nothing is left behind): the machine's own deb-src entry, or one made from
  # its own deb entry, naming the archive the machine already uses.
  . "$root/scripts/lib/debian-sources.sh"
  private_apt "$work/apt"
  src_entry="$(debian_entry_like_own deb-src "" deb-src || debian_entry_like_own deb-src)" || { echo "build-windows-deps: the machine has no Debian entry in its apt sources" >&2; exit 1; }
  printf '%s\n' "$src_entry" >"$work/apt/sources.list.d/deb-src.sources"
  chmod -R a+rX "$work/apt"
  apt-get "${PRIVATE_APT[@]}" update -qq
  (cd "$work" && apt-get "${PRIVATE_APT[@]}" source -qq giflib >/dev/null)
  src="$(find "$work" -maxdepth 1 -type d -name 'giflib-*' | head -n1)"
  [[ -n "$src" ]] || { echo "build-windows-deps: no giflib source unpacked" >&2; exit 1; }
  # The library alone (the command-line tools are not needed).
  objs=()
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [[ -f "$src/$f.c" ]] || continue
    # shellcheck disable=SC2086  # the flags are words
    "$cc" $gif_cflags -c "$src/$f.c" -I"$src" -o "$work/$f.o"
    objs+=("$work/$f.o")
  done
  rm -f "$prefix/lib/libgif.a"
  "$arch-w64-mingw32-ar" rcs "$prefix/lib/libgif.a" "${objs[@]}"
  printf '%s\n' "$gif_cflags" >"$prefix/lib/libgif.cflags"
  cp "$src/gif_lib.h" "$prefix/include/"
  echo "build-windows-deps: giflib $(basename "$src") built"
fi

if [[ ! -f "$prefix/lib/libgtest.a" ]]; then
  cmake -S /usr/src/googletest -B "$work/googletest" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/googletest" -j"$(nproc)" >/dev/null
  cmake --install "$work/googletest" >/dev/null
  echo "build-windows-deps: GoogleTest built"
fi
