#!/usr/bin/env bash
# A short call in the real program on a headless desktop (run it inside scripts/with-desktop.sh):
# starts the local services with the scripted speech-to-text engine and the program, signs in
# through a deep link, starts a self-test call, speaks the prospect's lines (espeak-ng) into the
# call audio and the rep's into the microphone, and prints the transcript and the suggestions the
# overlay showed, from the web service's record of the call, with a screenshot of the overlay.
# Its files go to QUORNVALE_DEMO_DIR (default build/demo), the page's log among them. It ends
# with a failure when the call left something out (the screenshot, the line, the summary page).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORNVALE_BUILD_DIR:-build}
program=$build/bin/quornvale-desktop
script=desktop/devservice/demo-call.txt
out=${QUORNVALE_DEMO_DIR:-$build/demo}
mkdir -p "$out"
rm -f "$out/overlay.png" "$out/app.log"
# The desktop here has a throw-away home: what the demo registers with it stays there.
unset XDG_DATA_HOME XDG_CONFIG_HOME
app_log="$HOME/Library/Logs/Quornvale/app.log"

export QUORNVALE_SERVICES_DIR=$out/services
trap 'kill "${pid:-}" 2>/dev/null; wait 2>/dev/null; cp "$app_log" "$out/app.log" 2>/dev/null
      scripts/local-services.sh stop' EXIT
services=$(scripts/local-services.sh start --stt-engine script --script "$script" --data-dir "$out/services/data")
eval "$services"

# No browser here: the desktop's handler of web links writes down what it was asked to open.
opened=$out/opened.txt
: >"$opened"
mkdir -p "$HOME/.local/share/applications"
cat >"$HOME/.local/share/applications/demo-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Demo browser
Exec=sh -c 'echo "\$1" >>"$(realpath "$opened")"' sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
xdg-mime default demo-browser.desktop x-scheme-handler/http x-scheme-handler/https

# The page's log, read from a line on so that a wait sees only what came after it.
log_length() { wc -l 2>/dev/null <"$app_log" || echo 0; }
logged_after() { tail -n +$(($1 + 1)) "$app_log" 2>/dev/null | grep -E -- "$2"; }
wait_for() {  # pattern, seconds[, log line to read from]
  for _ in $(seq $(($2 * 10))); do logged_after "${3:-0}" "$1" && return 0; sleep 0.1; done
  echo "demo: gave up waiting for \"$1\"; the page's log:" >&2
  tail -20 "$app_log" >&2
  return 1
}
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
sleep_until() {  # a time of now_us
  local left=$(($1 - $(now_us)))
  [ "$left" -le 0 ] || sleep "$((left / 1000000)).$(printf %06d $((left % 1000000)))"
}

echo "demo: starting the program"
"$program" >"$out/program.log" 2>&1 &
pid=$!
wait_for "main window: rendered" 30 >/dev/null

# Sign in as a person does in the browser: the service's sign-in page hands over a link.
echo "demo: signing in through a link"
link=$(scripts/local-services.sh link demo@quornvale.test)
"$program" "$link"

# Each line once, as 48 kHz mono audio; the time it takes to speak them all, pauses included.
speech=$out/speech
rm -rf "$speech"
mkdir -p "$speech"
pause_ms=2000
lead_in_ms=3000
speaking_ms=$lead_in_ms
n=0
while IFS= read -r line; do
  case "$line" in them:*|me:*) ;; *) continue ;; esac
  n=$((n + 1))
  espeak-ng -s 165 -w "$speech/$n.wav" "${line#*: }"
  sox "$speech/$n.wav" -r 48000 -c 1 -b 16 -e signed "$speech/$n.raw"
  speaking_ms=$((speaking_ms + $(stat -c %s "$speech/$n.raw") / 96 + pause_ms))
done <"$script"

# The self-test call ends itself: half as long again as the speaking takes (a loaded machine
# speaks late), and time for the last answer and the screenshot.
seconds=$((speaking_ms * 3 / 2000 + 15))
# A link that arrives before the sign-in has finished finds the page not yet connected.
for _ in $(seq 20); do
  from=$(log_length)
  "$program" --selftest "$seconds"
  started=$(wait_for "selftest: (call .* running|not connected|failed)" 30 "$from")
  case "$started" in *running*) break ;; *"not connected"*) sleep 1 ;; *) exit 1 ;; esac
done
call=$(sed -n 's/.*selftest: call \([^ ]*\) running.*/\1/p' <<<"$started")
[ -n "$call" ] || { echo "demo: the self-test call did not start" >&2; exit 1; }
call_end=$(($(now_us) + seconds * 1000000))
echo "demo: self-test call of ${seconds}s; speaking its lines"
wait_for "overlay: transcription connected" 20 "$from" >/dev/null
sleep "$((lead_in_ms / 1000))"

# Each line in real time: the prospect's on the speakers (a playback stream that the tap
# captures), the rep's into the virtual microphone, whose pipe passes on at once what it is given:
# it gets 100 ms at a time, on a clock of its own so that a slow machine does not stretch a line.
feed_mic() {  # raw file
  local chunks start i
  chunks=$((($(stat -c %s "$1") + 9599) / 9600))
  start=$(now_us)
  for ((i = 0; i < chunks; i++)); do
    dd if="$1" bs=9600 skip="$i" count=1 status=none
    sleep_until $((start + (i + 1) * 100000))
  done >"$QUORNVALE_VIRTUAL_MIC_FIFO"
}
n=0
while IFS= read -r line; do
  case "$line" in them:*|me:*) ;; *) continue ;; esac
  n=$((n + 1))
  echo "demo: speaking ${line%%:*}: ${line#*: }"
  if [ "${line%%:*}" = them ]; then
    pacat --raw --format=s16le --rate=48000 --channels=1 "$speech/$n.raw"
  else
    feed_mic "$speech/$n.raw"
  fi
  spoken=$(log_length)
  sleep "$((pause_ms / 1000))"
done <"$script"

# The overlay with its answer to the last line: the page logs each line it puts on screen.
problems=()
if ! wait_for "overlay: line on screen" 30 "$spoken" >/dev/null; then
  problems+=("no line on screen after the last line")
fi
sleep 1  # the line's entrance
overlay=""
for id in $(xdotool search --onlyvisible --name '^Quornvale$' 2>/dev/null || true); do
  if xwininfo -id "$id" | grep -qx ' *Width: 380'; then overlay=$id; fi
done
if [ -n "$overlay" ] && import -window "$overlay" "$out/overlay.png"; then
  echo "demo: overlay screenshot: $(realpath "$out/overlay.png")"
else
  problems+=("no overlay on screen for its screenshot")
fi

# The overlay ends the call when the self-test's time is up, and opens its summary page.
echo "demo: waiting for the call to end itself"
sleep_until "$call_end"
for _ in $(seq 30); do
  [ -s "$opened" ] && break
  sleep 1
done
echo
"$build/bin/quornvale-devservice" report "$call" --data-dir "$out/services/data"
if [ -s "$opened" ]; then
  echo "The overlay opened the call's summary page: $(cat "$opened")"
else
  problems+=("the call's summary page was not opened")
fi
for problem in "${problems[@]}"; do echo "demo: $problem" >&2; done
[ ${#problems[@]} -eq 0 ]
