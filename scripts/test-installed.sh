#!/usr/bin/env bash
# Tests the installed result as a person gets it: builds the Debian packages
# (scripts/build-packages.sh), installs them with apt-get, starts the installed
# service as its systemd unit's ExecStart line says, starts the window from the
# installed menu entry's Exec line under Xvfb inside a session bus of its own,
# as a desktop session has one, looks up 8.8.8.8 by typing into the host field, sees the map with its mark arrive and the working files land
# in the user's ~/.cache/vimbrel/, takes a screenshot, then purges the packages
# and checks that nothing of them is left. Needs root (it installs into /usr).
#   --no-build   install the packages already in build/packages/
# systemd does not run everywhere this runs (containers, CI), so the service is
# started by hand, as an unprivileged user like the unit's DynamicUser. The
# window runs as an unprivileged user too: root could write into /usr/bin, and
# the tool keeps its working files in its executable's folder wherever it can.
# Leaves the screenshot and the logs in build/installed-test/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
[[ $(id -u) -eq 0 ]] || { echo "test-installed: needs root (it installs the packages)" >&2; exit 1; }
[[ "${1:-}" == "--no-build" ]] || scripts/build-packages.sh

packages=(vimbrel vimbrel-service vimbrel-service-data)
out="$root/build/installed-test"
rm -rf "$out"
mkdir -p "$out"
user=65534  # nobody
port=8053
host_field="Host name"

step() { echo "test-installed: $*"; }
fail() { echo "test-installed: FAILED: $*" >&2; exit 1; }
# Waits (at most 60 s, a guard against a hang) until the command succeeds.
wait_for() {
  local what="$1"; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what did not happen within 60 s"
}
# Only ever run in the background: the subshell becomes the program, so its
# process id is the program's own.
as_user() { exec setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }

tools=(xvfb xauth xdotool imagemagick curl dbus)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    fail "$p is installed already; purge it first (apt-get purge -y ${packages[*]})"
done
if curl -s -o /dev/null -m 2 "http://127.0.0.1:$port/" 2>/dev/null; then
  fail "something answers on 127.0.0.1:$port already (a running vimbrel-service?); stop it first"
fi

# --- Install --------------------------------------------------------------------------
debs=("$root"/build/packages/*.deb)
[[ -e "${debs[0]}" ]] || fail "no packages in build/packages/ (run scripts/build-packages.sh)"
step "installing ${debs[*]##*/}"
start=$SECONDS
if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${debs[@]}" >"$out/apt-install.log" 2>&1; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${debs[@]}" >"$out/apt-install.log" 2>&1 ||
    { tail -n 20 "$out/apt-install.log"; fail "apt-get install"; }
fi
step "installed in $((SECONDS - start)) s"
dpkg -L "${packages[@]}" | sort -u >"$out/installed-paths"
stop() { [[ -n "$1" ]] && { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; } || true; }
# The window's session: the bus and the tool, in a process group of their own.
stop_session() { [[ -n "$1" ]] && { kill -- "-$1" 2>/dev/null; wait "$1" 2>/dev/null; } || true; }
cleanup() {
  stop_session "${session_pid:-}"
  stop "${service_pid:-}"
  stop "${XVFB_PID:-}"  # scripts/xvfb.sh
  [[ -n "${home:-}" ]] && rm -rf "$home"
  return 0
}
trap cleanup EXIT
# A directory an install adds is hard to tell from one that was there; the
# packages' own folders (named after them) must all go, shared ones (/usr/bin,
# the icon theme) stay.
own_dirs=(/usr/share/vimbrel-service /usr/share/doc/vimbrel /usr/share/doc/vimbrel-service
          /usr/share/doc/vimbrel-service-data)
for d in "${own_dirs[@]}"; do [[ -d "$d" ]] || fail "$d was not installed"; done
step "$(grep -c . "$out/installed-paths") paths installed"

# What the desktop reads, as installed.
entry=/usr/share/applications/org.vimbrel.Vimbrel.desktop
desktop-file-validate "$entry"
appstreamcli validate --no-net /usr/share/metainfo/org.vimbrel.Vimbrel.metainfo.xml >/dev/null
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 scalable; do
  compgen -G "/usr/share/icons/hicolor/$size/apps/org.vimbrel.Vimbrel.*" >/dev/null || fail "no $size icon"
done
man -w vimbrel-service >/dev/null || fail "no manual page for vimbrel-service"

# --- The service, as its unit starts it -------------------------------------------------
unit=/lib/systemd/system/vimbrel-service.service
[[ -f "$unit" ]] || fail "no systemd unit at $unit"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
# As systemd expands it: $VIMBREL_SERVICE_OPTS from the unit's environment
# file (a leading "-": the file may be absent), split at white space.
env_file="$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")"
opts=""
[[ -n "$env_file" && -f "$env_file" ]] &&
  opts="$(sed -n 's/^VIMBREL_SERVICE_OPTS=//p' "$env_file" | tail -n1 | sed 's/^"\(.*\)"$/\1/')"
exec_start="${exec_start//\$VIMBREL_SERVICE_OPTS/$opts}"
grep -qx "DynamicUser=yes" "$unit" || fail "the unit does not run the service as a dynamic user"
step "starting the service: $exec_start (as uid $user, as DynamicUser would)"
# shellcheck disable=SC2086  # the unit's ExecStart is a command line
as_user $exec_start >"$out/service.log" 2>&1 &
service_pid=$!
answers() { [[ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$port/cgi-bin/ip2ll?name=" || true)" == 200 ]]; }
wait_for "the service answering on 127.0.0.1:$port" answers

# --- The window, from its menu entry ----------------------------------------------------
home="$(mktemp -d)"
chown "$user:$user" "$home"
source scripts/xvfb.sh
xvfb_start "$out/xvfb.log" || fail "Xvfb"
step "Xvfb on $DISPLAY"

exec_line="$(sed -n 's/^Exec=//p' "$entry" | head -n1)"
exec_line="${exec_line//%[fFuUick]/}"  # field codes: the tool takes none
step "starting the window: $exec_line (HOME=$home), in a session bus of its own"
# A desktop session gives its programs a session bus; without one, libdbus
# would start one by itself where dbus-x11 is installed and leave its address
# in ~/.dbus/. setsid: the bus and the tool end together with the session.
# shellcheck disable=SC2086
as_user setsid env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  dbus-run-session -- $exec_line >"$out/tool.log" 2>&1 &
session_pid=$!
window=""
find_window() { window="$(xdotool search --onlyvisible --name '^Vimbrel - Tolsk -$' 2>/dev/null | head -n1)"; [[ -n "$window" ]]; }
wait_for "the window showing" find_window
tool_pid="$(xdotool getwindowpid "$window")"
tr '\0' '\n' <"/proc/$tool_pid/environ" | grep -q '^DBUS_SESSION_BUS_ADDRESS=' ||
  fail "the tool (process $tool_pid) runs without a session bus"

# Click into the host field (the first control of the first toolbar), type, Enter.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 11 + 100)) $((Y + 2 + 11)) click 1
xdotool type --delay 20 "8.8.8.8"
xdotool key Return

cache="$home/.cache/vimbrel"
wait_for "the page file in $cache" test -s "$cache/default.htm"
wait_for "the map file in $cache" test -s "$cache/data.gif"
[[ "$(head -c 4 "$cache/data.gif")" == "GIF8" ]] || fail "data.gif is not a GIF"
grep -q "8.8.8.8" "$cache/default.htm" || fail "the page does not name 8.8.8.8"
# The mark: red pixels in the upper pane (512 x 256 at 0,48 of the window).
marked() {
  import -window root "$out/vimbrel-installed.png" 2>/dev/null || return 1
  local red
  red="$(convert "$out/vimbrel-installed.png" -crop "512x256+$X+$((Y + 48))" +repage \
           -fx '(r>0.6 && g<0.35 && b<0.35) ? 1 : 0' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)" || return 1
  [[ "${red:-0}" -gt 0 ]]
}
wait_for "a red mark in the upper pane" marked
convert "$out/vimbrel-installed.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/vimbrel-window.png"
step "the map arrived with its mark; screenshots: $out/vimbrel-installed.png, $out/vimbrel-window.png"
[[ ! -e /usr/bin/default.htm && ! -e /usr/bin/data.gif ]] || fail "working files were written into /usr/bin"
left="$(cd "$home" && find . -mindepth 1 | sort | tr '\n' ' ')"
[[ "$left" == "./.cache ./.cache/vimbrel ./.cache/vimbrel/data.gif ./.cache/vimbrel/default.htm " ]] ||
  fail "the home folder holds more than the working files: $left"

stop_session "$session_pid"; session_pid=""
stop "$service_pid"; service_pid=""
grep -q "GET /map/" "$out/service.log" || fail "the service log shows no map request"

# --- Purge ------------------------------------------------------------------------------
step "purging ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >"$out/apt-purge.log" 2>&1 ||
  { tail -n 20 "$out/apt-purge.log"; fail "apt-get purge"; }
leftover=()
while IFS= read -r path; do
  [[ -e "$path" || -L "$path" ]] || continue
  [[ -d "$path" ]] && continue  # shared folders (and /lib, a link to one) stay; the packages' own are checked below
  leftover+=("$path")
done <"$out/installed-paths"
for d in "${own_dirs[@]}"; do [[ -e "$d" ]] && leftover+=("$d"); done
for p in "${packages[@]}"; do
  compgen -G "/var/lib/dpkg/info/$p.*" >/dev/null && leftover+=("/var/lib/dpkg/info/$p.*")
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" && leftover+=("package $p")
done
for f in /etc/systemd/system/multi-user.target.wants/vimbrel-service.service \
         /var/lib/systemd/deb-systemd-helper-enabled/vimbrel-service.service.dsh-also \
         /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/vimbrel-service.service; do
  [[ -e "$f" || -L "$f" ]] && leftover+=("$f")
done
((${#leftover[@]} == 0)) || fail "left after the purge: ${leftover[*]}"
step "purged; none of the $(grep -c . "$out/installed-paths") installed paths is left"
echo "test-installed: passed"
