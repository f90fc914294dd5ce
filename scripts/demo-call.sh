#!/usr/bin/env bash
# A short call in the real program on a headless desktop (run it inside scripts/with-desktop.sh):
# starts the local services with the scripted speech-to-text engine and the program, signs in
# through a deep link, starts a self-test call, speaks the prospect's lines (espeak-ng) into the
# call audio and the rep's into the microphone, and prints the transcript and the suggestions the
# overlay showed, from the web service's record of the call, with a screenshot of the overlay.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORNVALE_BUILD_DIR:-build}
program=$build/bin/quornvale-desktop
script=desktop/devservice/demo-call.txt
out=${QUORNVALE_DEMO_DIR:-$build/demo}
mkdir -p "$out"
app_log="$HOME/Library/Logs/Quornvale/app.log"

export QUORNVALE_SERVICES_DIR=$out/services
trap 'kill "${pid:-}" 2>/dev/null; wait 2>/dev/null; scripts/local-services.sh stop' EXIT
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

logged() { grep -q -- "$1" "$app_log" 2>/dev/null; }
wait_for() {  # text, seconds
  for _ in $(seq $(($2 * 10))); do logged "$1" && return 0; sleep 0.1; done
  echo "demo: gave up waiting for \"$1\"; the page's log:" >&2
  tail -20 "$app_log" >&2
  return 1
}

"$program" >"$out/program.log" 2>&1 &
pid=$!
wait_for "main window: rendered" 30

# Sign in as a person does in the browser: the service's sign-in page hands over a link.
"$program" "$(scripts/local-services.sh link demo@quornvale.test)"

# Speak each line once, in real time: the prospect's on the speakers (a playback stream that the
# tap captures), the rep's into the virtual microphone.
speech=$out/speech
mkdir -p "$speech"
n=0
total=0
while IFS= read -r line; do
  case "$line" in them:*|me:*) ;; *) continue ;; esac
  n=$((n + 1))
  espeak-ng -s 165 -w "$speech/$n.wav" "${line#*: }"
  sox "$speech/$n.wav" -r 48000 -c 1 -b 16 -e signed "$speech/$n.raw"
  total=$((total + $(stat -c %s "$speech/$n.raw") / 96000 + 3))
done <"$script"

# The self-test call ends itself after the lines have been spoken, with time for the last answer.
seconds=$((total + 12))
for _ in $(seq 20); do
  "$program" --selftest "$seconds"
  sleep 2
  logged "selftest: call .* running" && break
done
wait_for "selftest: call .* running" 20
sleep 3

n=0
while IFS= read -r line; do
  case "$line" in them:*|me:*) ;; *) continue ;; esac
  n=$((n + 1))
  echo "demo: speaking ${line%%:*}: ${line#*: }"
  if [ "${line%%:*}" = them ]; then
    pacat --raw --format=s16le --rate=48000 --channels=1 "$speech/$n.raw"
  else
    # The pipe source takes what it is given at once: feed it 100 ms at a time.
    chunks=$(($(stat -c %s "$speech/$n.raw") / 9600))
    for i in $(seq 0 "$chunks"); do
      dd if="$speech/$n.raw" bs=9600 skip="$i" count=1 status=none
      sleep 0.1
    done >"$QUORNVALE_VIRTUAL_MIC_FIFO"
  fi
  sleep 2
done <"$script"

sleep 6
overlay=$(xdotool search --name '^Quornvale$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | grep -q 'Width: 380' && echo "$id"; done | head -1)
[ -n "$overlay" ] && import -window "$overlay" "$out/overlay.png" && echo "demo: overlay screenshot: $out/overlay.png"

# The overlay ends the call when the self-test's time is up, and opens its summary page.
for _ in $(seq $((seconds + 30))); do
  [ -s "$opened" ] && break
  sleep 1
done
echo
"$build/bin/quornvale-devservice" report --data-dir "$out/services/data"
[ -s "$opened" ] && echo "The overlay opened the call's summary page: $(cat "$opened")"
