#!/usr/bin/env bash
# A screenshot of the Windows window under wine on a private Xvfb: the window
# after a lookup of HOST against the bundled service (started here on the
# compiled-in 127.0.0.1:8053 when DATA_DIR is given), or the empty window.
#   screenshot.sh BUILD_DIR OUT.png [HOST [SERVICE DATA_DIR]]
# BUILD_DIR: a Windows build (vimbrel.exe, window_driver.exe); SERVICE: the
# Linux build's vimbrel-service. WINEPREFIX: a prefix of your own. VIMBREL_WINE:
# what runs Windows programs (`scripts/wine32.sh run` for the 32-bit build).
set -euo pipefail
read -ra wine <<<"${VIMBREL_WINE:-wine}"
build="$1" out="$2" host="${3:-}" service="${4:-}" data="${5:-}"
exe="$build/app/win32/vimbrel.exe"
driver="$build/tests/app/win32/window_driver.exe"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

root="$(cd "$(dirname "$0")/../../.." && pwd)"
export WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 LOCPATH="${LOCPATH:-$root/build/locale}"  # code page 932 (scripts/test-windows.sh makes it)
# No window manager on Xvfb: wine draws the frame itself. Wine has no
# "ＭＳ Ｐゴシック"; IPAPGothic (fonts-ipafont-gothic) stands in for it.
"${wine[@]}" reg add 'HKCU\Software\Wine\AppDefaults\vimbrel.exe\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
reg="$(mktemp --suffix=.reg)"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ Ｐゴシック"="IPAPGothic"\r\n' |
  iconv -f UTF-8 -t UTF-16 >"$reg"
"${wine[@]}" regedit /s "$("${wine[@]}" winepath -w "$reg")"
rm -f "$reg"
wineserver -w

if [[ -n "$service" ]]; then
  "$service" --data-dir "$data" --port 8053 >/dev/null 2>&1 &
  pids+=($!)
fi
source "$root/scripts/xvfb.sh"
xvfb_start /dev/null
pids+=("$XVFB_PID")
"${wine[@]}" "$exe" &
pids+=($!)
"${wine[@]}" "$driver" "$host" Search  # returns once the lookup has ended; with no host, once the window is up
sleep 2  # the last repaint after the map's arrival; a screenshot, not a test
import -window root -crop 548x628+238+76 "$out"
wineserver -k
