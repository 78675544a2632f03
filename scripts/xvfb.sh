# A private Xvfb server on a display number that the server picks itself
# (-displayfd): any number taken by another X server, running or still
# starting, is skipped by the server's own lock, which a look at the socket
# files from outside cannot do. Sourced:
#   source scripts/xvfb.sh
#   xvfb_start LOG [Xvfb options, e.g. -screen 0 1280x1024x24]
# Returns once the server accepts connections, with DISPLAY exported and the
# server's process id in XVFB_PID (the caller stops it); fails, naming LOG
# and with the server stopped, when no display comes within 60 s.
xvfb_start() {
  local log="$1"; shift
  local options=("$@")
  ((${#options[@]})) || options=(-screen 0 1024x768x24)
  local fifo_dir number=""
  fifo_dir="$(mktemp -d)"
  mkfifo "$fifo_dir/display"
  # Xvfb writes the number to the pipe once it is ready; the pipe ends without
  # one when it fails. The 60 s bound only keeps a wedged start from hanging.
  Xvfb -displayfd 3 -nolisten tcp "${options[@]}" 3>"$fifo_dir/display" >"$log" 2>&1 &
  XVFB_PID=$!
  read -r -t 60 number <"$fifo_dir/display" || true
  rm -rf "$fifo_dir"
  if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "Xvfb gave no display (see $log)" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
    return 1
  fi
  export DISPLAY=":$number"
}
