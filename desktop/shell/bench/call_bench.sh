#!/usr/bin/env bash
# Figures of a running call against the local substitute services (speech-to-text from a script),
# each beside its floor. Not part of the test run.
#   scripts/with-desktop.sh desktop/shell/bench/call_bench.sh [build folder] [minutes of the memory run]
# The build folder needs the program, the tap program, the local services and the two benchmark
# programs quornvale_call_latency and quornvale_shell_floor (every build of the project has them).
# 1. Latency (bench/call_latency.cpp): capture to send beside parec, and the prospect's last word to
#    the line on screen with its breakdown.
# 2. CPU (user + system over wall time, % of one core, 60 s each) of every process of the program
#    (the desktop program, its WebKit processes, the tap), each counted whole, the time of its
#    threads that ended within the window included, and by thread of the program and its web
#    process, of: two calls (the overlay shown and moving), one with a sparse tone (1.2 s in every
#    4 s) and one with the prospect speaking most of the time (1.8 s of voice-like sound, then
#    1.2 s of quiet, a suggestion every 3 s); the main window alone after the call; the overlay
#    shown with no call; beside two floors in the same run: parec on the sink's monitor with a
#    blank WebKitGTK window, and with a WebKitGTK window showing only the overlay's moving wave
#    strip. Every figure holds the X server's share.
# 3. Memory (PSS of the program and its helpers) over a long call: its slope in MB per minute.
#    Left out when minutes is 0.
set -euo pipefail
cd "$(dirname "$0")/../../.."
. desktop/shell/bench/process_tree.sh
build=$(realpath "${1:-build}")
minutes=${2:-10}
program=$build/bin/quornvale-desktop
for needed in quornvale-desktop quornvale-tap quornvale-devservice quornvale_call_latency quornvale_shell_floor; do
  if [ ! -x "$build/bin/$needed" ]; then
    echo "missing $build/bin/$needed: cmake --build $build --target $needed" >&2
    exit 1
  fi
done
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
seconds=60
x_server=$(ss -xlpH "src /tmp/.X11-unix/X${DISPLAY#:}" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
if [ -z "$x_server" ]; then
  echo "no X server found for DISPLAY=${DISPLAY:-}" >&2
  exit 1
fi

# User + system ticks of a /proc stat line: after the name, state comes first, then utime and
# stime are the 12th and 13th fields.
stat_ticks() {
  set -- ${1##*) }
  echo $((${12} + ${13}))
}

# "process<TAB>thread<TAB>id<TAB>ticks" for every thread of the given processes, the processes
# below them and the X server, and for each process as a whole (thread "*"), whose count holds
# the threads that have ended too. A process is named by its program; a thread by its name, the
# process's first thread "main".
thread_ticks() {
  local pid task name stat thread
  { for pid in "$@"; do echo "$pid"; descendants "$pid"; done; } | while read -r pid; do
    name=$(basename "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -1)" 2>/dev/null) || continue
    read -r stat <"/proc/$pid/stat" 2>/dev/null || continue
    printf '%s\t*\t%s\t%s\n' "$name" "$pid" "$(stat_ticks "$stat")"
    for task in /proc/"$pid"/task/*; do
      read -r stat <"$task/stat" 2>/dev/null || continue
      thread=$(cat "$task/comm" 2>/dev/null) || continue
      [ "${task##*/}" = "$pid" ] && thread=main
      printf '%s\t%s\t%s\t%s\n' "$name" "$thread" "${task##*/}" "$(stat_ticks "$stat")"
    done
  done
  read -r stat <"/proc/$x_server/stat"
  printf 'X server\t*\t%s\t%s\n' "$x_server" "$(stat_ticks "$stat")"
}

# Appends "scenario<TAB>process<TAB>thread<TAB>percent" for the given processes (and the X server)
# over the next 60 s, thread "*" being the whole process; a thread or process that started
# meanwhile counts from zero.
measure() {  # scenario pid...
  local scenario=$1
  shift
  thread_ticks "$@" >"$work/ticks-start.txt"
  sleep "$seconds"
  thread_ticks "$@" >"$work/ticks-end.txt"
  awk -F'\t' -v scenario="$scenario" -v scale="$(awk -v hz="$hz" -v s="$seconds" 'BEGIN { print 100 / hz / s }')" '
    NR == FNR { start[$1 FS $2 FS $3] = $4; next }
    { used[$1 FS $2] += $4 - start[$1 FS $2 FS $3] }
    END { for (key in used) printf "%s\t%s\t%.3f\n", scenario, key, used[key] * scale }' \
    "$work/ticks-start.txt" "$work/ticks-end.txt" >>"$work/cpu.txt"
}

# 2. The real program in a self-test call, the prospect speaking every few seconds.
home=$work/home
mkdir -p "$home/.local/share/applications"
# No browser here: the call's summary page opens nothing.
printf '[Desktop Entry]\nType=Application\nName=No browser\nExec=true %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  >"$home/.local/share/applications/no-browser.desktop"
HOME=$home XDG_DATA_HOME= XDG_CONFIG_HOME= xdg-mime default no-browser.desktop x-scheme-handler/http x-scheme-handler/https
app_log=$home/Library/Logs/Quornvale/app.log
HOME=$home "$program" >"$work/program.log" 2>&1 &
pid=$!
wait_until 60 grep -q "main window: rendered" "$app_log"
HOME=$home "$program" "$(scripts/local-services.sh link memory@example.com)"
wait_until 20 secret-tool lookup service com.bellwarden.quornvale account session
grep -m1 "web views draw" "$work/program.log" | sed 's/^.*\] //' || true

# The prospect: one cycle of sound and quiet played over and over. The tone is sparse; the voice
# speaks 60 % of the time, a buzz of voice pitch through a mouth-like band, in syllables.
sox -G -n -t raw -r 48000 -e signed -b 16 -c 1 "$work/tone.raw" synth 1.2 sine 440 pad 0 2.8
sox -G -n -t raw -r 48000 -e signed -b 16 -c 1 "$work/voice.raw" \
  synth 1.8 sawtooth 120-150 synth pinknoise mix synth sine amod 4.5 40 sinc 200-3200 gain -n -8 pad 0 1.2
speak() {  # cycle file
  (while true; do cat "$1"; done | pacat --raw --format=s16le --rate=48000 --channels=1) &
  speaker=$!
}
hush() {
  pkill -P "$speaker" 2>/dev/null || true
  kill "$speaker" 2>/dev/null || true
  wait "$speaker" 2>/dev/null || true
}

HOME=$home "$program" --selftest $((2 * seconds + 30))
wait_until 60 grep -q "overlay: transcription connected" "$app_log"
speak "$work/tone.raw"
sleep 5
measure "call: tone" "$pid"
hush
speak "$work/voice.raw"
sleep 3
measure "call: speech" "$pid"
# Quiet until the call ends, so that it ends with its last line shown (the overlay keeps the
# phase it ended in, and it moves while listening or thinking).
hush

# After the call: the main window alone (its pre-call screen), then with the overlay shown.
wait_until 60 grep -q "overlay: capture stopped" "$app_log"
sleep 5
measure "main alone" "$pid"
xdotool key ctrl+alt+c
wait_until 10 sh -c '[ "$(xdotool search --onlyvisible --name "^Quornvale\$" | wc -l)" -ge 2 ]'
sleep 3
measure "overlay, no call" "$pid"
xdotool key ctrl+alt+c

# The floors: parec recording the sink's monitor, with a blank WebKitGTK window, then with the
# overlay's moving strip alone.
parec -d null_out.monitor --raw --format=s16le --rate=16000 --channels=1 >/dev/null &
parec_pid=$!
for floor in blank strip; do
  if [ "$floor" = blank ]; then "$build/bin/quornvale_shell_floor" 1 >"$work/floor.out" 2>&1 & else
    "$build/bin/quornvale_shell_floor" strip >"$work/floor.out" 2>&1 &
  fi
  floor_pid=$!
  wait_until 30 grep -q rendered "$work/floor.out"
  sleep 5
  measure "floor: $floor" "$parec_pid" "$floor_pid"
  kill "$floor_pid"
  wait "$floor_pid" 2>/dev/null || true
done
kill "$parec_pid"

# The table: every process counted whole, with the threads of the program and its web process that
# use 0.1 % or more in some scenario and the time of those threads that ended within the window;
# the program's unnamed threads are the runtime's workers of older builds. Below it the totals,
# whole and as the threads alive at the end count them, which leave out every thread that ended.
awk -F'\t' '
  BEGIN {
    count = split("call: tone|call: speech|main alone|overlay, no call|floor: blank|floor: strip", scenarios, "|")
    ended = "threads that ended"
  }
  {
    scenario = $1; process = $2; thread = $3
    if (process == "quornvale-desktop" && thread == "quornvale-deskt") thread = "qv-runtime"
    if (!(process in known)) { known[process] = 1; processes[++n] = process }
    if (thread == "*") {
      whole[scenario] += $4
      cell[scenario, process] += $4
      if (process == "X server") live[scenario] += $4
      if (process == "quornvale-tap") capture_whole[scenario] += $4
      next
    }
    live[scenario] += $4
    threads_of[scenario, process] += $4
    if (process == "quornvale-tap" || (process == "quornvale-desktop" && (thread == "qv-runtime" || thread ~ /^tap-/))) {
      capture[scenario] += $4
      if (process != "quornvale-tap") capture_whole[scenario] += $4
    }
    if (process == "quornvale-desktop" || process == "WebKitWebProcess") {
      row = process SUBSEP thread
      if (!(row in known)) { known[row] = 1; threads[process] = threads[process] SUBSEP thread }
      cell[scenario, row] += $4
      if ($4 >= 0.1) shown[row] = 1
    }
  }
  function line(label, row,    i) {
    printf "%-28s", label
    for (i = 1; i <= count; i++) printf "%17s", ((scenarios[i], row) in cell) ? sprintf("%.2f", cell[scenarios[i], row]) : "-"
    printf "\n"
  }
  function totals(label, figures,    i) {
    printf "%-28s", label
    for (i = 1; i <= count; i++) printf "%17.2f", figures[scenarios[i]]
    printf "\n"
  }
  END {
    for (i = 1; i <= count; i++) for (p = 1; p <= n; p++) {
      row = processes[p] SUBSEP ended
      if ((scenarios[i], processes[p]) in cell && (processes[p] == "quornvale-desktop" || processes[p] == "WebKitWebProcess")) {
        cell[scenarios[i], row] = cell[scenarios[i], processes[p]] - threads_of[scenarios[i], processes[p]]
        if (cell[scenarios[i], row] >= 0.1) shown[row] = 1
      }
    }
    printf "%-28s", "CPU, % of one core"
    for (i = 1; i <= count; i++) printf "%17s", scenarios[i]
    printf "\n"
    for (p = 1; p <= n; p++) {
      line(processes[p], processes[p])
      names_count = split(substr(threads[processes[p]], 2), names, SUBSEP)
      names[++names_count] = ended
      for (t = 1; t <= names_count; t++) if ((processes[p] SUBSEP names[t]) in shown) line("  " names[t], processes[p] SUBSEP names[t])
    }
    totals("total, whole processes", whole)
    totals("total, live threads", live)
    printf "\n"
    blank = whole["floor: blank"]; strip = whole["floor: strip"]
    for (i = 1; i <= 4; i++)
      printf "%s: %.2f%% = blank floor %+.2f, strip floor %+.2f (live threads: %.2f%%)\n", scenarios[i], whole[scenarios[i]],
             whole[scenarios[i]] - blank, whole[scenarios[i]] - strip, live[scenarios[i]]
    for (i = 1; i <= 2; i++)
      printf "capture path in %s (runtime workers, tap readers, tap): %.2f%% by live threads, %.2f%% with the tap whole\n",
             scenarios[i], capture[scenarios[i]], capture_whole[scenarios[i]]
  }' "$work/cpu.txt"

# 3. Memory: a long call, PSS every 30 s; least-squares slope.
[ "$minutes" -eq 0 ] && exit 0
speak "$work/tone.raw"
HOME=$home "$program" --selftest $((minutes * 60 + 120))
wait_until 60 sh -c "grep -c 'overlay: transcription connected' '$app_log' | grep -q 2"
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
hush
kill "$pid" 2>/dev/null || true
