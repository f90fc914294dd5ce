#!/usr/bin/env bash
# Runs Quornvale on this machine against the local substitute services: installs what is missing,
# builds, starts both services and the desktop program (which registers itself for "quornvale"
# links). Without a display it plays a short scripted call on a headless desktop instead and
# prints what happened.
#   ./scripts/run.sh
# QUORNVALE_BUILD_DIR names the build folder (default build), QUORNVALE_DEMO_DIR the scripted
# call's files (default build/demo).
# QUORNVALE_STT_ENGINE picks the speech-to-text engine on a desktop (sphinx, the default, or script);
# QUORNVALE_DEEPGRAM_KEY makes the web service hand out the real speech-to-text service instead.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORNVALE_BUILD_DIR:-build}
export QUORNVALE_BUILD_DIR=$build
# The programs, and the benchmarks' own two, so that desktop/shell/bench/call_bench.sh runs next.
scripts/build.sh quornvale-desktop quornvale-tap quornvale-devservice quornvale_shell_floor quornvale_call_latency
program=$(realpath "$build/bin/quornvale-desktop")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: playing a short scripted call in the program on a headless desktop (about two minutes)."
  exec scripts/with-desktop.sh --compositor scripts/demo-call.sh
fi

trap 'scripts/local-services.sh stop' EXIT
services=$(scripts/local-services.sh start --stt-engine "${QUORNVALE_STT_ENGINE:-sphinx}" \
  --script desktop/devservice/demo-call.txt)
eval "$services"
echo "web service: $QUORNVALE_SERVICE_URL (sign in at $QUORNVALE_SERVICE_URL/quornvale/desktop)"
"$program"
