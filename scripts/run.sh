#!/usr/bin/env bash
# The run command: installs what is needed, fetches the service's data once,
# builds the window and the bundled service, starts the service in the
# background unless one already answers where the tool looks for it, opens the
# window, and stops the service it started when the window closes.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
scripts/fetch-data.sh

build="${VIMBREL_BUILD_DIR:-build}"
cmake -S . -B "$build"
targets=(vimbrel-service)
if grep -q 'add_executable(vimbrel ' app/CMakeLists.txt 2>/dev/null; then
  targets+=(vimbrel)
else
  echo "run: this tree has no window yet (target vimbrel); building the service only"
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open." >&2
  echo "run: everything is built; the service alone runs as $build/service/vimbrel-service" >&2
  exit 1
fi
if [[ ! -x "$build/app/vimbrel" ]]; then
  echo "run: the window was not built ($build/app/vimbrel is missing)" >&2
  exit 1
fi

# Where the tool was built to look for its services.
host="$(sed -n 's/^VIMBREL_LOCATION_HOST:STRING=//p' "$build/CMakeCache.txt")"
host="${host:-127.0.0.1:8053}"
port="${host##*:}"
[[ "$host" == *:* && "$port" =~ ^[0-9]+$ ]] || port=80
probe="http://127.0.0.1:$port/cgi-bin/ip2ll?name="

answers() {
  [[ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "$probe" 2>/dev/null)" == 200 ]]
}

service_pid=""
stop_service() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

case "$host" in
  127.0.0.1:*|localhost:*|127.0.0.1|localhost)
    if answers; then
      echo "run: a location service already answers on 127.0.0.1:$port; using it"
    else
      log="$build/vimbrel-service.log"
      "$build/service/vimbrel-service" --port "$port" --data-dir "$root/data" >"$log" 2>&1 &
      service_pid=$!
      for _ in $(seq 100); do
        answers && break
        if ! kill -0 "$service_pid" 2>/dev/null; then
          echo "run: the service did not start:" >&2
          tail -n 5 "$log" >&2
          exit 1
        fi
        sleep 0.1
      done
      answers || { echo "run: the service does not answer on 127.0.0.1:$port (see $log)" >&2; exit 1; }
      echo "run: service started on 127.0.0.1:$port (log: $log)"
    fi
    ;;
  *)
    echo "run: the tool is built against $host; not starting the bundled service"
    ;;
esac

status=0
"$build/app/vimbrel" || status=$?
exit "$status"
