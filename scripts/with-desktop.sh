#!/usr/bin/env bash
# Runs a command on a private headless desktop: an X server (Xvfb, 1280 × 800 × 24) with a window
# manager (openbox; with --compositor also xcompmgr, for true transparency), the headless audio
# server (scripts/audio-server.sh, unless PULSE_SERVER is already set) and a private D-Bus session
# with an unlocked Secret Service in a throw-away home folder (scripts/with-secret-service.sh):
#   scripts/with-desktop.sh [--compositor] <command> [args...]
# Everything it started ends with the command; the command's exit status is kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

compositor=false
if [ "${1:-}" = "--compositor" ]; then
  compositor=true
  shift
fi

pids=()
audio_started=false
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if $audio_started; then "$here/audio-server.sh" stop; fi
}
trap cleanup EXIT

# The X server picks a free display and writes its number to the pipe.
pipe_dir=$(mktemp -d)
mkfifo "$pipe_dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$pipe_dir/display" >/dev/null 2>&1 &
pids+=($!)
read -r display <"$pipe_dir/display"
rm -rf "$pipe_dir"
export DISPLAY=:$display
# No accessibility bus: nothing here reads it, and it would outlive the session.
export NO_AT_BRIDGE=1

openbox >/dev/null 2>&1 &
pids+=($!)
if $compositor; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi
# Wait until the window manager has taken the screen.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
  sleep 0.1
done

if [ -z "${PULSE_SERVER:-}" ]; then
  eval "$("$here/audio-server.sh" start)"
  audio_started=true
fi

set +e
"$here/with-secret-service.sh" "$@"
status=$?
set -e
exit $status
