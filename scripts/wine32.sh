#!/usr/bin/env bash
# Runs 32-bit Windows programs under Debian's wine32 on a machine whose kernel
# runs no 32-bit Linux programs: the i386 wine loader and its libraries are
# unpacked into a private root in build/wine32 (never installed: an installed
# wine32 would take every `wine` call, the 64-bit ones included) and their
# i386 programs are started by qemu-i386, through a binfmt_misc instance of a
# private user namespace (Linux 6.7 and later give each one its own). The
# wineserver is the machine's own 64-bit one, of the same wine version.
#   scripts/wine32.sh check    exit 0 when the route can work here (and works,
#                              once set up); else one line on what is lacking, exit 1
#   scripts/wine32.sh setup    fetches and unpacks the route (once; about 210 MB,
#                              kept in build/wine32/apt for a root made again),
#                              and checks that faults reach a program as on Windows
#   scripts/wine32.sh run PROGRAM [ARGS...]   runs a Windows program or one of
#                              wine's own (reg, winepath...); WINEPREFIX: a
#                              32-bit prefix, by default build/wine32-prefix
# Nothing is written outside build/ but wine's own server socket in /tmp.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(dirname "$here")/build"
route="$build/wine32"
root="$route/root"
loader="$root/usr/lib/wine/wine"
wineserver=/usr/lib/wine/wineserver64
# The ELF header of i386 programs and libraries (executable or shared object),
# as Debian's qemu-user-binfmt registers it.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "wine32: $*" >&2; }

wine_version() { dpkg-query -W -f='${Version}' wine64 2>/dev/null; }

# Runs PROGRAM in a private user and mount namespace whose binfmt_misc
# instance starts i386 programs with qemu-i386 (INTERPRETER). The user keeps
# its own id, so that wine inside and outside meet at the same server socket.
in_namespace() {
  unshare --user --map-current-user --keep-caps --mount -- bash -c '
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    printf ":qemu-i386:M::%s:%s:%s:F\n" "$I386_MAGIC" "$I386_MASK" "$1" >/proc/sys/fs/binfmt_misc/register
    shift
    exec "$@"' bash "$@"
}

check() {
  [[ "$(uname -m)" == x86_64 ]] || { say "this machine is not x86_64"; return 1; }
  [[ -n "$(wine_version)" && -x "$wineserver" ]] || { say "Debian's wine64 is not installed"; return 1; }
  # A binfmt_misc instance inside a user namespace: Linux 6.7 or later, with
  # user namespaces allowed to this user.
  if ! unshare --user --map-current-user --keep-caps --mount -- \
    sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null; then
    say "the kernel gives a user namespace no binfmt_misc instance of its own (Linux 6.7 or later with user namespaces allowed is needed)"
    return 1
  fi
  if [[ -f "$route/complete" ]]; then
    local got
    got="$(run_loader --version 2>&1)" || { say "the set-up route does not start wine: $got"; return 1; }
  fi
}

# A private apt that sees the machine's own Debian archive for its release and
# that release's backports suite (qemu-user 10: the release's own 7.2 loses
# signals of wine's programs), for amd64 and i386.
fetch_packages() {
  local codename version
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  version="$(wine_version)"
  . "$here/lib/debian-sources.sh"
  private_apt "$route/apt" amd64,i386
  { debian_entry_like_own deb && echo && debian_entry_like_own deb "$codename-backports"; } \
    >"$route/apt/sources.list.d/debian.sources" || { say "the machine has no Debian entry in its apt sources"; return 1; }
  chmod -R a+rX "$route/apt"
  # The closure of wine32's dependencies from an empty status: the private
  # root has nothing but what is fetched here.
  if ! { apt-get "${PRIVATE_APT[@]}" update -qq &&
    apt-get "${PRIVATE_APT[@]}" install -y -qq -d --no-install-recommends \
      "wine32:i386=$version" "libwine:i386=$version" "qemu-user/$codename-backports"; } >"$route/fetch.log" 2>&1; then
    say "fetching wine32 $version (i386) and qemu-user from $codename-backports failed; see $route/fetch.log"
    return 1
  fi
}

unpack_root() {
  rm -rf "$root"
  mkdir -p "$root"
  local deb
  for deb in "$route"/apt/cache/archives/*.deb; do
    case "$(basename "$deb")" in
      qemu-user_*)  # of its emulators, only the one for i386
        local tmp
        tmp="$(mktemp -d "$route/qemu.XXXXXX")"
        dpkg-deb -x "$deb" "$tmp"
        install -D -m755 "$tmp/usr/bin/qemu-i386" "$root/usr/bin/qemu-i386"
        rm -rf "$tmp"
        ;;
      *) dpkg-deb -x "$deb" "$root" ;;
    esac
  done
  # What the packages' maintainer scripts would do: the libraries' cache of
  # the root's own (ldconfig chroots, so it runs as root of a namespace)...
  printf 'include /etc/ld.so.conf.d/*.conf\n' >"$root/etc/ld.so.conf"
  unshare --user --map-root-user -- /sbin/ldconfig -r "$root"
  # ...and libwine's zlib1.dll, the MinGW one marked as one of wine's own.
  local in="$root/usr/i686-w64-mingw32/lib/zlib1.dll"
  {
    head -c 64 "$in"
    printf 'Wine builtin DLL'
    printf '\0%.0s' {1..16}
    tail -c +97 "$in"
  } >"$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
  # The machine's own fonts, as wine64 sees them (Japanese ones among them):
  # qemu shows a path of the root instead of the machine's wherever the root
  # has one. The i386 font caches go into build/, not the machine's cache.
  rm -rf "$root/usr/share/fonts"
  mkdir -p "$route/fontconfig"
  sed -i -e "s|<cachedir>/var/cache/fontconfig</cachedir>|<cachedir>$route/fontconfig</cachedir>|" \
    -e '/<cachedir prefix="xdg">/d' -e '/<cachedir>~/d' "$root/etc/fonts/fonts.conf"
  # qemu-user leaves a fault's trap number unset, from which wine tells an
  # access violation; a preloaded library of ours fills it in.
  i686-linux-gnu-gcc -O2 -Wall -Wextra -shared -fPIC -o "$root/usr/lib/i386-linux-gnu/wine32-trapno.so" \
    "$here/wine32/trapno.c" -ldl
  echo /usr/lib/i386-linux-gnu/wine32-trapno.so >"$root/etc/ld.so.preload"
}

# What a set-up root is made for: the wine version and this route's own code.
route_stamp() { echo "$(wine_version) $(cat "$here/wine32.sh" "$here/wine32/trapno.c" "$here/wine32/faults.c" | sha256sum | cut -c1-16)"; }

setup() {
  [[ -f "$route/complete" && "$(cat "$route/complete")" == "$(route_stamp)" ]] && return 0
  check
  local cc
  for cc in i686-linux-gnu-gcc i686-w64-mingw32-gcc; do
    command -v "$cc" >/dev/null || { say "$cc is not installed (scripts/install-deps.sh windows)"; return 1; }
  done
  mkdir -p "$route"
  fetch_packages
  unpack_root
  route_stamp >"$route/complete"
  local got
  got="$(run_loader --version 2>&1)" || { say "the route does not start wine: $got"; rm -f "$route/complete"; return 1; }
  # The first program into the default prefix (which it makes) sees its
  # faults reported as on Windows.
  i686-w64-mingw32-gcc -O2 -Wall -Wextra -o "$route/faults.exe" "$here/wine32/faults.c"
  if ! got="$(WINEPREFIX="$build/wine32-prefix" WINEDEBUG=-all run "$route/faults.exe" 2>&1)"; then
    say "the route reports a 32-bit program's faults wrongly: $(head -n1 <<<"$got")"
    rm -f "$route/complete"
    return 1
  fi
}

run_loader() {
  # No menu entries or file associations of wine's in the user's home.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  export WINEPREFIX="${WINEPREFIX:-$build/wine32-prefix}" WINEARCH=win32 WINESERVER="$wineserver" \
    QEMU_LD_PREFIX="$root" I386_MAGIC="$i386_magic" I386_MASK="$i386_mask"
  in_namespace "$root/usr/bin/qemu-i386" "$loader" "$@"
}

run() {
  [[ -f "$route/complete" ]] || { say "not set up (scripts/wine32.sh setup)"; return 1; }
  export WINEPREFIX="${WINEPREFIX:-$build/wine32-prefix}"
  # A fresh prefix's session is begun by one program alone, the others wait:
  # several programs starting into it at once can hang wineboot.
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
      flock 9
      if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        run_loader wineboot --init >/dev/null 2>&1
        "$wineserver" -w
      fi
    ) 9>"$WINEPREFIX.lock"
  fi
  run_loader "$@"
}

case "${1:-}" in
  check) check ;;
  setup) setup ;;
  run)
    shift
    run "$@"
    ;;
  *)
    echo "usage: $0 check | setup | run PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
