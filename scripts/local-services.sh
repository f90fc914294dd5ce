#!/usr/bin/env bash
# Starts or stops the local substitute services: the web service (HTTP) and the speech-to-text
# service (WebSocket), one program, both on 127.0.0.1.
#   eval "$(scripts/local-services.sh start [options])"   # prints the exports that clients need
#   scripts/local-services.sh stop
#   scripts/local-services.sh link EMAIL   # signs EMAIL in and prints the "quornvale://connect?code=…"
#                                          # link that the sign-in page hands to the desktop program
# Options of start:
#   --stt-engine sphinx|script   speech-to-text engine (default sphinx: offline recognition)
#   --script FILE                the script engine's lines ("them: …" / "me: …", one per stretch of speech)
#   --port P, --stt-port P       web service and speech-to-text ports (default 8787 and 8788; 0 takes a free port)
#   --data-dir DIR               where the service keeps its SQLite file
#                                (default $XDG_DATA_HOME/quornvale-devservice, ~/.local/share/quornvale-devservice)
#   --dev-origin ORIGIN          one more page origin that may call the web service besides the program's
#                                own, the page's development server (e.g. http://127.0.0.1:1420)
# QUORNVALE_BUILD_DIR names the build folder (default build), whose services these are: their
# folder (pid, log, ready file) is the build folder's "services", so that the runs of two checkouts
# never share or stop each other's services. QUORNVALE_SERVICES_DIR names another folder, so that
# parallel runs of one build do not collide. A folder's pid file counts only while its process
# runs this build's program with that folder's ready file. The exports are QUORNVALE_SERVICE_URL
# (the web service's base URL) and QUORNVALE_STT_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pid-file.sh

build=${QUORNVALE_BUILD_DIR:-build}
dir=$(realpath -m "${QUORNVALE_SERVICES_DIR:-$build/services}")
program=$build/bin/quornvale-devservice
pidfile=$dir/service.pid
ready=$dir/ready
log=$dir/service.log

exports() {
  echo "export QUORNVALE_SERVICE_URL=$(sed -n 's/^service_url=//p' "$ready")"
  echo "export QUORNVALE_STT_PORT=$(sed -n 's/^stt_port=//p' "$ready")"
}

# The pid of this folder's service: this build's program, told to write this folder's ready file.
service_pid() {
  local pid exe
  pid=$(pid_running_with "$pidfile" "$ready") && exe=$(readlink "/proc/$pid/exe" 2>/dev/null) &&
    [ "${exe% (deleted)}" = "$(realpath -m "$program")" ] && echo "$pid"
}

running() { service_pid >/dev/null; }

start() {
  if running; then
    exports
    return
  fi
  local engine=sphinx script="" port=8787 stt_port=8788 data=() dev_origin=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --stt-engine) engine=$2; shift 2 ;;
      --script) script=$(realpath "$2"); shift 2 ;;
      --port) port=$2; shift 2 ;;
      --stt-port) stt_port=$2; shift 2 ;;
      --data-dir) data=(--data-dir "$(realpath -m "$2")"); shift 2 ;;
      --dev-origin) dev_origin=(--dev-origin "$2"); shift 2 ;;
      *) echo "unknown option $1" >&2; exit 2 ;;
    esac
  done
  if [ ! -x "$program" ]; then
    echo "$program is missing: build first (cmake --build $build)" >&2
    exit 1
  fi
  mkdir -p "$dir"
  rm -f "$ready"
  local args=(--port "$port" --stt-port "$stt_port" --stt-engine "$engine" --ready-file "$ready" "${data[@]}"
    "${dev_origin[@]}")
  [ -n "$script" ] && args+=(--script "$script")
  setsid "$program" "${args[@]}" </dev/null >"$log" 2>&1 &
  local pid=$!
  echo "$pid" >"$pidfile"
  for _ in $(seq 100); do
    if [ -f "$ready" ]; then
      [ "$engine" = script ] && echo "speech-to-text: SCRIPTED lines from $script, not speech recognition" >&2
      exports
      return
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the local services did not come up; see $log:" >&2
  tail -5 "$log" >&2
  exit 1
}

stop() {
  local pid
  if pid=$(service_pid); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do running || break; sleep 0.1; done
  fi
  rm -f "$pidfile" "$ready"
}

link() {
  if ! running; then
    echo "the local services are not running" >&2
    exit 1
  fi
  curl -fsS --data-urlencode "email=$1" "$(sed -n 's/^service_url=//p' "$ready")/quornvale/desktop" |
    sed -n 's/.*id="connect-link" class="button" href="\([^"]*\)".*/\1/p'
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  link) link "${2:?usage: $0 link EMAIL}" ;;
  *) echo "usage: $0 start [options] | stop | link EMAIL" >&2; exit 2 ;;
esac
