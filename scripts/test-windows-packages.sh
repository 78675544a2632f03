#!/usr/bin/env bash
# Tests what Windows users download (scripts/build-windows-packages.sh):
# - both built twice from one commit give the same bytes;
# - the zip: its files, the texts in UTF-8 with a byte-order mark and CRLF
#   line ends, the program the build's own;
# - the installer's round trip under wine, in a fresh prefix: silent install
#   (/S), the installed files, the Start-menu shortcut, the uninstall
#   registry values, the installed program starting and closing with status 0,
#   silent removal taking every installed file and key and leaving the user's
#   working files in %LOCALAPPDATA%\vimbrel\;
# - the program on a CPU without SSE (qemu's pentium2 model).
# The 32-bit installer and program run under wine32 through scripts/wine32.sh;
# where that route cannot work here, the script says so in one line and runs
# the round trip on the 64-bit twin under wine64 (the CPU check needs the route).
#   scripts/test-windows-packages.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export WINEDEBUG=-all
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The whole run on one private display: the first wine program of a session
# opens the desktop every later one uses, so it must see the display.
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

scripts/build-windows-packages.sh >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
packages="$root/build/windows-packages"
# Built again from the same commit, the same bytes.
sums="$(cd "$packages" && sha256sum "vimbrel-$version-win32.zip" "vimbrel-$version-win32-setup.exe")"
scripts/build-windows-packages.sh >/dev/null
if (cd "$packages" && sha256sum --quiet -c - <<<"$sums" >/dev/null 2>&1); then pass "zip and installer built again: the same bytes"
else fail "zip or installer built again differs"
fi

# --- the zip ---
zip_name="vimbrel-$version-win32"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$packages/$zip_name.zip" -d "$work/zip"
listed="$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort)"
expected="$(printf '%s\n' "$zip_name/DATA-ATTRIBUTION.txt" "$zip_name/LICENSE.txt" "$zip_name/README.txt" "$zip_name/vimbrel.exe")"
[[ "$listed" == "$expected" ]] && pass "zip holds $(tr '\n' ' ' <<<"$listed")" || fail "zip holds: $listed"
for text in README.txt LICENSE.txt DATA-ATTRIBUTION.txt; do
  file="$work/zip/$zip_name/$text"
  if [[ "$(head -c3 "$file" | od -An -tx1 | tr -d ' ')" != efbbbf ]]; then fail "$text has no UTF-8 byte-order mark"
  elif ! iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1; then fail "$text is not UTF-8"
  elif [[ "$(grep -c $'\r$' "$file")" != "$(wc -l <"$file")" ]]; then fail "$text has a line not ended by CRLF"
  elif grep -q '@VERSION@' "$file"; then fail "$text still has @VERSION@"
  else pass "$text: UTF-8 with BOM, CRLF"
  fi
done
cmp -s "$work/zip/$zip_name/vimbrel.exe" "$packages/$zip_name/vimbrel.exe" &&
  file "$work/zip/$zip_name/vimbrel.exe" | grep -q 'PE32 executable (GUI) Intel 80386' &&
  pass "zip's vimbrel.exe is the 32-bit program of the build" || fail "zip's vimbrel.exe is not the build's 32-bit program"

# --- the route ---
route_check="no scripts/wine32.sh"
if [[ -x scripts/wine32.sh ]] && route_check="$(scripts/wine32.sh check 2>&1)"; then
  arch=i686 build=build/windows bits=32
  run_windows_program() { scripts/wine32.sh run "$@"; }
else
  echo "test-windows-packages: $(tail -n1 <<<"$route_check"); the installer's round trip runs on the 64-bit twin under wine64"
  arch=x86_64 build=build/windows-test bits=64
  VIMBREL_WINDOWS_ARCH=x86_64 scripts/build-windows-packages.sh >/dev/null
  run_windows_program() { command wine "$@"; }
fi
# Each program after the last one's wineserver has ended: a server on its way
# out can still take the next program's connection and drop it, and that
# program then ends at once with nothing said.
wine() { wineserver -w; run_windows_program "$@"; }
cmake --build "$build" -j"${VIMBREL_JOBS:-3}" --target start_and_close >/dev/null
start_and_close="$root/$build/tests/app/win32/exe/start_and_close.exe"
installer="$packages/vimbrel-$version-win$bits-setup.exe"
export WINEPREFIX="$root/build/wine-packages-$arch"
rm -rf "$WINEPREFIX"
wine wineboot --init >/dev/null 2>&1
wineserver -w
# No window manager on Xvfb: wine draws the frames itself instead of waiting for one.
wine reg add 'HKCU\Software\Wine\AppDefaults\vimbrel.exe\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
win_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_app_data="$(win_var LOCALAPPDATA)"
instdir_win="$local_app_data\\Programs\\Vimbrel"
instdir="$(unix_path "$instdir_win")"
shortcut="$(unix_path "$(win_var APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Vimbrel.lnk")"
working="$(unix_path "$local_app_data\\vimbrel")"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vimbrel'

# --- install ---
if wine "$installer" /S && wineserver -w; then pass "silent install ran"; else fail "silent install failed"; fi
for f in vimbrel.exe LICENSE.txt DATA-ATTRIBUTION.txt README.txt uninstall.exe; do
  [[ -f "$instdir/$f" ]] || fail "not installed: $instdir_win\\$f"
done
cmp -s "$instdir/vimbrel.exe" "$packages/vimbrel-$version-win$bits/vimbrel.exe" && pass "installed into $instdir_win" ||
  fail "the installed vimbrel.exe is not the packaged one"
[[ -f "$shortcut" ]] && grep -qa 'vimbrel.exe' "$shortcut" && pass "Start-menu shortcut" || fail "no Start-menu shortcut at $shortcut"

# reg query prints "    NAME    TYPE    VALUE" for each value.
values="$(wine reg query "$key" 2>/dev/null | tr -d '\r')"
failures_before=$failures
value_of() { awk -v name="$1" -F '    ' '$2 == name {print $3 "=" $4}' <<<"$values"; }
publisher="$(grep -m1 '^Copyright ' LICENSE | sed -E 's/^Copyright \(c\) [0-9, -]+ //')"
while IFS='|' read -r name want; do
  got="$(value_of "$name")"
  [[ "$got" == "$want" ]] || fail "uninstall value $name is '${got}', not '$want'"
done <<EXPECTED
DisplayName|REG_SZ=Vimbrel
DisplayVersion|REG_SZ=$version
Publisher|REG_SZ=$publisher
UninstallString|REG_SZ="$instdir_win\\uninstall.exe"
QuietUninstallString|REG_SZ="$instdir_win\\uninstall.exe" /S
InstallLocation|REG_SZ=$instdir_win
DisplayIcon|REG_SZ=$instdir_win\\vimbrel.exe,0
NoModify|REG_DWORD=0x1
NoRepair|REG_DWORD=0x1
EXPECTED
size="$(value_of EstimatedSize)"
[[ "$size" =~ ^REG_DWORD=0x[0-9a-f]+$ && "$size" != REG_DWORD=0x0 ]] || fail "EstimatedSize is '$size'"
((failures == failures_before)) && pass "uninstall key $key with its values"

# --- the installed program starts and closes ---
# start_and_close's last line says how the program ended; on a failure, all it
# and wine said, with the exit status.
started_and_closed() {
  local what="$1" out status=0
  shift
  out="$("$@" 2>&1 | tr -d '\r')" || status=$?
  if ((status == 0)); then pass "$what: $(tail -n1 <<<"$out")"
  else fail "$what: exit status $status"$'\n'"$(sed 's/^/    /' <<<"$out")"
  fi
}
started_and_closed "installed program" wine "$start_and_close" "$instdir_win\\vimbrel.exe" TMainForm

# --- the program on a CPU without SSE: the route's qemu-i386 takes QEMU_CPU ---
if [[ "$arch" == i686 ]]; then
  QEMU_CPU=pentium2 started_and_closed "on qemu's pentium2 (no SSE)" wine "$start_and_close" "$instdir_win\\vimbrel.exe" TMainForm
  wineserver -w
fi

# --- uninstall ---
# The working files of a lookup: beside the installed program (it can write
# there), and the user's own in %LOCALAPPDATA%\vimbrel\ from a copy run where
# it could not.
mkdir -p "$working"
for f in default.htm data.gif; do
  echo "$f of a lookup" >"$instdir/$f"
  echo "the user's $f" >"$working/$f"
done
# The uninstaller copies itself away and returns at once; the copy removes,
# and wineserver -w waits for it to end with the session.
if wine "$instdir_win\\uninstall.exe" /S && wineserver -w; then pass "silent uninstall ran"; else fail "silent uninstall failed"; fi
if [[ -e "$instdir" ]]; then fail "left behind in $instdir_win: $(ls -A "$instdir" | tr '\n' ' ')"; else pass "install folder removed"; fi
[[ -e "$shortcut" ]] && fail "Start-menu shortcut left" || pass "Start-menu shortcut removed"
wine reg query "$key" >/dev/null 2>&1 && fail "uninstall key left" || pass "uninstall key removed"
for f in default.htm data.gif; do
  [[ "$(cat "$working/$f" 2>/dev/null)" == "the user's $f" ]] || fail "the user's $local_app_data\\vimbrel\\$f is gone"
done
pass "$local_app_data\\vimbrel\\ kept"
wineserver -k 2>/dev/null || true

if ((failures)); then
  echo "test-windows-packages: $failures failures"
  exit 1
fi
echo "test-windows-packages: all passed"
