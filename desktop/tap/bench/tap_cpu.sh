#!/usr/bin/env bash
# Whole-process CPU time (user + sys over wall time) of quornvale-tap capturing one 48 kHz stereo
# playback stream, next to parec recording the same stream's monitor in the same run.
#   eval "$(scripts/audio-server.sh start)"
#   desktop/tap/bench/tap_cpu.sh [build dir] [seconds]
# Not part of the test run; it prints figures.
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
tap=$build/bin/quornvale-tap
[ -x "$tap" ] || { echo "build $tap first" >&2; exit 1; }
[ -n "${PULSE_SERVER:-}" ] || { echo "start the audio server first (PULSE_SERVER is not set)" >&2; exit 1; }

work=$(mktemp -d)
pacat --playback --format=s16le --rate=48000 --channels=2 </dev/urandom &
player=$!
trap 'kill $player 2>/dev/null; rm -rf "$work"' EXIT

# The player's stream (sink input) and the sink it plays on.
stream=""
for _ in $(seq 100); do
  stream=$(pactl list sink-inputs | awk -v pid="\"$player\"" '
    /^Sink Input #/ { index_ = substr($3, 2) }
    /^\tSink: / { sink = $2 }
    $1 == "application.process.id" && $3 == pid { print index_, sink; exit }')
  [ -n "$stream" ] && break
  sleep 0.05
done
[ -n "$stream" ] || { echo "the player's stream did not appear" >&2; exit 1; }
read -r stream_index sink_index <<<"$stream"
monitor=$(pactl list short sinks | awk -v i="$sink_index" '$1 == i { print $2 ".monitor" }')
# The tap records at the rate of the stream's sink; parec does the same.
rate=$(pactl list short sinks | awk -v i="$sink_index" '$1 == i { for (f = 1; f <= NF; f++) if ($f ~ /Hz$/) { sub("Hz", "", $f); print $f } }')

# Runs a command for the given time and writes "wall user sys" of it (and of timeout, which
# only waits) to a file.
measure() {
  local out=$1
  shift
  local TIMEFORMAT='%R %U %S'
  { time timeout -s TERM "$seconds" "$@" >/dev/null 2>&1 || true; } 2>"$out"
}

measure "$work/tap" "$tap" --pids "$player" &
measure "$work/parec" parec --monitor-stream="$stream_index" -d "$monitor" \
  --format=float32le --rate="$rate" --channels=2 &
wait %2 %3 2>/dev/null || wait

report() {
  awk -v name="$1" '{ printf "%-6s user %.3f s  sys %.3f s  wall %.2f s  CPU %.3f %% of one core\n",
                        name, $2, $3, $1, 100 * ($2 + $3) / $1 }' "$2"
}
echo "one 48 kHz stereo stream, sink rate $rate Hz, $seconds s:"
report tap "$work/tap"
report parec "$work/parec"
paste "$work/tap" "$work/parec" | awk '{ if ($5 + $6 > 0) printf "ratio tap/parec: %.2f\n", ($2 + $3) / $1 / (($5 + $6) / $4) }'
