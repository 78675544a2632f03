#!/usr/bin/env bash
# Runs a wine command that opens windows: on a private Xvfb server when no
# display is set (wine's window driver needs one), with the locale that gives
# wine's processes the ANSI code page 932 (wine 8 takes the code page from the
# Unix locale's name; the prefix's registry value is not read).
#   with-display.sh COMMAND [ARGS...]   (the .exe among ARGS is the program)
set -euo pipefail
read -ra wine <<<"${VIMBREL_WINE:-wine}"  # what runs Windows programs (scripts/wine-gtest.sh)
if [[ -z "${DISPLAY:-}" ]]; then
  # Again, inside the server's session. The first wine process of a session
  # starts the desktop that every later one uses, so it must see the display:
  # a session of the prefix that some display-less program began is waited
  # out first. (Running the whole of ctest under xvfb-run needs none of this.)
  wineserver -w
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
if [[ -z "${WAYLAND_DISPLAY:-}" && "${XAUTHORITY:-}" == */xvfb-run.* ]]; then
  # Xvfb has no window manager: wine then waits 2 s for one at every window
  # it hides, unless the program's windows are unmanaged (wine draws their frames).
  for arg in "$@"; do
    if [[ "$arg" == *.exe ]]; then
      "${wine[@]}" reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$arg")\\X11 Driver" \
        /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    fi
  done
fi
LC_ALL=ja_JP.UTF-8 LOCPATH="${LOCPATH:-$(cd "$(dirname "$0")/../../.." && pwd)/build/locale}" exec "$@"
