#!/usr/bin/env bash
# Starts or stops a headless PulseAudio server for tests and local runs:
#   eval "$(scripts/audio-server.sh start)"   # prints the exports that clients need
#   scripts/audio-server.sh stop
# The server has a null sink as its default output and a virtual microphone ("virtual_mic", a
# pipe source) that a test feeds by writing 48 kHz mono s16le samples to the FIFO named by
# QUORNVALE_VIRTUAL_MIC_FIFO. It runs for the current user, root included.
set -euo pipefail
source "$(dirname "$0")/pid-file.sh"

dir=$(realpath -m "${QUORNVALE_AUDIO_DIR:-/tmp/quornvale-audio-$(id -u)}")
socket=$dir/native
fifo=$dir/virtual_mic.fifo
pidfile=$dir/server.pid

exports() {
  echo "export PULSE_SERVER=unix:$socket"
  echo "export QUORNVALE_VIRTUAL_MIC_FIFO=$fifo"
}

# The pid of this folder's server, which runs with this folder's configuration.
server_pid() { pid_running_with "$pidfile" "$dir/server.pa"; }

running() { server_pid >/dev/null; }

start() {
  if running; then
    exports
    return
  fi
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  rm -f "$socket" "$fifo"  # the pipe source makes its own FIFO
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=null_out sink_properties='device.description="Null Output"'
set-default-sink null_out
load-module module-pipe-source source_name=virtual_mic file=$fifo format=s16le rate=48000 channels=1 source_properties='device.description="Virtual Microphone"'
set-default-source virtual_mic
PA
  XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home \
    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disallow-exit=no --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    if PULSE_SERVER=unix:$socket pactl info >/dev/null 2>&1; then
      exports
      return
    fi
    sleep 0.1
  done
  echo "audio server did not come up; see $dir/server.log" >&2
  exit 1
}

stop() {
  local pid
  if pid=$(server_pid); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do running || break; sleep 0.1; done
  fi
  rm -f "$pidfile" "$socket" "$fifo"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
