#!/usr/bin/env bash
# Figures of a running call against the local substitute services (speech-to-text from a script),
# each beside its floor. Not part of the test run.
#   scripts/with-desktop.sh desktop/shell/bench/call_bench.sh [build folder] [minutes of the memory run]
# 1. Latency (bench/call_latency.cpp): capture to send beside parec, and the prospect's last word to
#    the line on screen with its breakdown.
# 2. CPU of a call (program + tap + WebKit helpers, user + system over wall time, 60 s) beside parec
#    and a blank WebKitGTK window.
# 3. Memory (PSS of the program and its helpers) over a long call: its slope in MB per minute.
set -euo pipefail
cd "$(dirname "$0")/../../.."
. desktop/shell/bench/process_tree.sh
root=$(pwd)
build=$(realpath "${1:-build}")
minutes=${2:-10}
program=$build/bin/quornvale-desktop
work=$(mktemp -d)
export QUORNVALE_SERVICES_DIR=$work/services QUORNVALE_BUILD_DIR=$build
cleanup() {
  scripts/local-services.sh stop
  pkill -P $$ 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 80); do
  echo "them: We keep losing leads because nobody follows up fast enough."
  echo "them: About twenty a month, so maybe ten thousand dollars lost."
  echo "them: Honestly it sounds too expensive for a company our size."
  echo "them: Who else would need to sign off on something like this?"
  echo "them: We tried another tool last year and it did not stick."
done >"$work/script.txt"
services=$(QUORNVALE_LOG=debug scripts/local-services.sh start --stt-engine script --script "$work/script.txt" \
  --port 8787 --stt-port 0 --data-dir "$work/store")
eval "$services"

# 1. Latency, in the program's own code.
"$build/bin/quornvale_call_latency" "$QUORNVALE_SERVICES_DIR/service.log" "$(scripts/local-services.sh link bench@example.com)"

hz=$(getconf CLK_TCK)

# 2. and 3. The real program in a long self-test call, the prospect speaking every few seconds.
home=$work/home
mkdir -p "$home"
HOME=$home "$program" >"$work/program.log" 2>&1 &
pid=$!
wait_until 60 grep -q "main window: rendered" "$home/Library/Logs/Quornvale/app.log"
HOME=$home "$program" "$(scripts/local-services.sh link memory@example.com)"
wait_until 20 secret-tool lookup service com.bellwarden.quornvale account session
HOME=$home "$program" --selftest $((minutes * 60 + 120))
wait_until 60 grep -q "overlay: transcription connected" "$home/Library/Logs/Quornvale/app.log"
(while true; do
  sox -n -t raw -r 48000 -e signed -b 16 -c 1 - synth 1.2 sine 440 synth 2.8 sine 0 2>/dev/null
done | pacat --raw --format=s16le --rate=48000 --channels=1) &
speaker=$!
sleep 5

start=$(cpu_ticks "$pid")
sleep 60
used=$(( $(cpu_ticks "$pid") - start ))
program_cpu=$(awk -v t="$used" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / 60 }')

# The floor: parec recording the same speaker, and a blank WebKitGTK window.
parec -d null_out.monitor --raw --format=s16le --rate=16000 --channels=1 >/dev/null &
parec_pid=$!
"$build/bin/quornvale_shell_floor" 1 >/dev/null 2>&1 &
floor_pid=$!
sleep 5
start=$(cpu_ticks "$parec_pid" "$floor_pid")
sleep 60
used=$(( $(cpu_ticks "$parec_pid" "$floor_pid") - start ))
floor_cpu=$(awk -v t="$used" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / 60 }')
kill "$parec_pid" "$floor_pid"
echo "CPU of a call (program, tap and WebKit helpers): ${program_cpu}% of one core; floor (parec and a blank WebKitGTK window): ${floor_cpu}%"

# Memory: PSS every 30 s for the rest of the call; least-squares slope.
samples=$work/pss.txt
: >"$samples"
for i in $(seq 0 $((minutes * 2))); do
  echo "$((i * 30)) $(pss_tree "$pid")" >>"$samples"
  sleep 30
done
awk '{ n++; sx += $1; sy += $2; sxy += $1 * $2; sxx += $1 * $1; first = (n == 1 ? $2 : first); last = $2 }
     END { slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
           printf "memory (PSS) over %d min of a call: %.1f MiB at the start, %.1f MiB at the end, slope %.2f MB per minute\n",
                  (n - 1) / 2, first, last, slope * 60 * 1.048576 }' "$samples"
kill "$speaker" "$pid" 2>/dev/null || true
