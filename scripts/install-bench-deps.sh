#!/usr/bin/env bash
# Installs the reference tools the benchmarks in bench/ measure against (not
# needed to build, test or run the tool). Idempotent: the package lists are
# refreshed only when something is missing. The benchmarks start nginx
# themselves, on loopback, with a configuration of their own.
set -euo pipefail

packages=(
  hyperfine       # whole-program timings (the HTTP GET against curl)
  wrk             # the bundled service's request rate
  nginx-light     # the static-file reference for wrk and the 1 MB body for curl
  curl            # the GET reference
  ripgrep         # rg -c: a reference for the line scan
  time            # /usr/bin/time -v: peak resident memory
  valgrind        # callgrind: instruction counts, repeatable on a loaded machine
  xvfb xauth      # the window's start-up on a real X server
  xdotool         # a real key press into the window from outside (bench/return_to_paint.sh)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
