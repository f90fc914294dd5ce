#!/usr/bin/env bash
# Starts or stops a private headless PipeWire stack with its PulseAudio server, for tests:
#   eval "$(scripts/pipewire-server.sh start)"   # prints the exports that clients need
#   scripts/pipewire-server.sh stop
# The stack runs in a folder of its own (a runtime folder, a session bus, its configuration and
# state): pipewire, wireplumber and pipewire-pulse, with a null sink ("null_out") as the default
# output. PulseAudio clients reach it through QUORNVALE_PIPEWIRE_PULSE_SERVER (a value for
# PULSE_SERVER), native clients through QUORNVALE_PIPEWIRE_RUNTIME_DIR (a value for
# PIPEWIRE_RUNTIME_DIR). The process ids of the four programs are in the folder named by
# QUORNVALE_PIPEWIRE_DIR, one file each (bus.pid, pipewire.pid, wireplumber.pid,
# pipewire-pulse.pid). It runs for the current user, root included, and leaves any other audio
# server of the machine alone.
set -euo pipefail

dir=${QUORNVALE_PIPEWIRE_DIR:-${QUORNVALE_AUDIO_DIR:-/tmp/quornvale-audio-$(id -u)}/pipewire}
runtime=$dir/runtime
pulse_socket=$runtime/pulse/native
programs=(bus pipewire wireplumber pipewire-pulse)

exports() {
  echo "export QUORNVALE_PIPEWIRE_DIR=$dir"
  echo "export QUORNVALE_PIPEWIRE_PULSE_SERVER=unix:$pulse_socket"
  echo "export QUORNVALE_PIPEWIRE_RUNTIME_DIR=$runtime"
}

# Whether a program of the stack runs; one that has ended but is not reaped yet (a zombie) does not.
alive() {
  local state
  [ -f "$dir/$1.pid" ] && state=$(ps -o stat= -p "$(cat "$dir/$1.pid")") && [ "${state:0:1}" != Z ]
}

running() {
  for program in "${programs[@]}"; do alive "$program" || return 1; done
}

# The environment of every program of the stack and of the clients this script runs.
stack_env=(
  -u PIPEWIRE_REMOTE -u DISPLAY -u WAYLAND_DISPLAY
  XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" HOME="$dir/home"
  XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PULSE_SERVER="unix:$pulse_socket"
)

# Starts one program of the stack in the background, in a session of its own; its pid file
# names the program itself (every step execs the next).
launch() {
  local name=$1
  shift
  (exec env "${stack_env[@]}" setsid "$@" </dev/null >"$dir/$name.log" 2>&1) &
  echo $! >"$dir/$name.pid"
}

wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "$what did not come up; see the logs in $dir" >&2
  stop
  exit 1
}

write_config() {
  mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d"
  # The null sink belongs to pipewire itself, so that it outlives a restart of pipewire-pulse.
  cat >"$dir/config/pipewire/pipewire.conf.d/null-sink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = null_out
      node.description = "Null Output"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      priority.session = 2000
    }
  }
]
CONF
  # No hardware and no system bus here: no device monitors.
  cat >"$dir/config/wireplumber/main.lua.d/90-headless.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  cat >"$dir/config/wireplumber/bluetooth.lua.d/90-headless.lua" <<'LUA'
bluez_monitor.enabled = false
LUA
}

default_sink_is_null() {
  [ "$(env "${stack_env[@]}" pactl get-default-sink)" = null_out ]
}

start() {
  if running; then
    exports
    return
  fi
  stop
  mkdir -p "$runtime" "$dir/home" "$dir/state" "$dir/data"
  chmod 700 "$runtime"
  write_config
  launch bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus"
  wait_for "the session bus" test -S "$dir/bus"
  launch pipewire pipewire
  wait_for pipewire test -S "$runtime/pipewire-0"
  launch wireplumber wireplumber
  launch pipewire-pulse pipewire-pulse
  wait_for pipewire-pulse env "${stack_env[@]}" pactl info
  # The session manager makes the null sink the default once it has seen it.
  wait_for "the default sink" default_sink_is_null
  exports
}

stop() {
  local program
  for program in pipewire-pulse wireplumber pipewire bus; do
    if alive "$program"; then
      kill "$(cat "$dir/$program.pid")" 2>/dev/null || true
      for _ in $(seq 50); do alive "$program" || break; sleep 0.1; done
    fi
    rm -f "$dir/$program.pid"
  done
  rm -rf "$runtime" "$dir/bus"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
