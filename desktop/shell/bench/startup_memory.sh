#!/usr/bin/env bash
# Start-up time and memory of the desktop program beside a floor: the least a GTK + WebKitGTK
# program does to show a blank page (desktop/shell/bench/floor.cpp). Not part of the test run.
#   scripts/with-desktop.sh desktop/shell/bench/startup_memory.sh [build folder]
# Start-up: exec to the page's log lines "main window: rendered" and "overlay window: rendered"
# (median of 5), beside the floor with one window. Memory: the proportional set size (PSS) of the
# program and its WebKit helper processes with both windows loaded, beside the floor with two.
set -euo pipefail
cd "$(dirname "$0")/../../.."
. desktop/shell/bench/process_tree.sh
build=$(realpath "${1:-build}")
program=$build/bin/quornvale-desktop
floor=$build/bin/quornvale_shell_floor
runs=5

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Starts a command, waits until `ready` holds, and prints the seconds that took and the PSS a moment
# later: "seconds pss".
measure() {
  local ready=$1 start pid elapsed
  shift
  start=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  wait_until 60 "$ready"
  elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  sleep 2
  echo "$elapsed $(pss_tree "$pid")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program_rendered() {
  grep -q "main window: rendered" "$work/home/Library/Logs/Quornvale/app.log" 2>/dev/null &&
    grep -q "overlay window: rendered" "$work/home/Library/Logs/Quornvale/app.log"
}
floor_rendered() { grep -q rendered "$work/floor.out" 2>/dev/null; }
program_run() {
  rm -rf "$work/home"
  measure program_rendered env HOME="$work/home" "$program"
}
floor_run() {  # windows
  rm -f "$work/floor.out"
  measure floor_rendered sh -c "exec '$floor' $1 >'$work/floor.out'"
}

program_times=() program_pss=() floor_times=() floor_pss=()
for _ in $(seq $runs); do
  read -r t m < <(program_run); program_times+=("$t"); program_pss+=("$m")
  read -r t _ < <(floor_run 1); floor_times+=("$t")
  read -r _ m < <(floor_run 2); floor_pss+=("$m")
done

p_time=$(printf '%s\n' "${program_times[@]}" | median)
f_time=$(printf '%s\n' "${floor_times[@]}" | median)
p_pss=$(printf '%s\n' "${program_pss[@]}" | median)
f_pss=$(printf '%s\n' "${floor_pss[@]}" | median)
echo "start-up to both windows rendered: ${p_time}s (floor, one blank page: ${f_time}s) = $(awk -v a="$p_time" -v b="$f_time" 'BEGIN { printf "%.2f", a / b }')x"
echo "memory (PSS, program and WebKit helpers): ${p_pss} MiB (floor, two blank pages: ${f_pss} MiB) = $(awk -v a="$p_pss" -v b="$f_pss" 'BEGIN { printf "%.2f", a / b }')x"
for f in "$(pwd)"/desktop/web/dist/assets/*.js; do
  echo "page script $(basename "$f"): $(stat -c %s "$f") bytes raw, $(gzip -9c "$f" | wc -c) bytes gzip"
done
