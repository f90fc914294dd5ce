#!/usr/bin/env bash
# The run command as a newcomer without a display runs it: scripts/run.sh installs what is missing,
# configures and builds this build folder (nothing to do inside a test run), and plays the scripted
# call in the program on a headless desktop. It must end well, having printed the call's transcript,
# the overlay's suggestions and the path of a screenshot of the overlay with its line on screen.
# The run writes only to a throw-away home and to the build folder's artifacts/run-command.
#   run_command_test.sh <source folder> <build folder>
set -euo pipefail
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out.txt

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" QUORNVALE_BUILD_DIR="$build" \
  QUORNVALE_DEMO_DIR="$build/artifacts/run-command" "$source/scripts/run.sh" >"$out" 2>&1 || status=$?

failures=()
[ "$status" -eq 0 ] || failures+=("run.sh ended with status $status")
# Every line of the call's script, with its speaker, in the transcript.
while IFS= read -r line; do
  case "$line" in
    them:*) said="Them: ${line#them: }" ;;
    me:*) said="You: ${line#me: }" ;;
    *) continue ;;
  esac
  grep -qF -- "$said" "$out" || failures+=("the transcript misses \"$said\"")
done <"$source/desktop/devservice/demo-call.txt"
# The opening line and answers to the prospect.
suggestions=$(sed -n '/^Suggestions$/,/^$/p' "$out" | grep -c '^  [0-9]*:[0-9]*: “' || true)
[ "$suggestions" -ge 3 ] || failures+=("$suggestions suggestions printed, 3 or more expected")
screenshot=$(sed -n 's/^demo: overlay screenshot: //p' "$out")
if [ -z "$screenshot" ]; then
  failures+=("no screenshot printed")
elif [ "$(cd "$source" && identify -format '%m %w %h' "$screenshot")" != "PNG 380 330" ]; then
  failures+=("the screenshot $screenshot is not the overlay's PNG")
elif [ "$(cd "$source" && identify -format '%k' "$screenshot")" -lt 16 ]; then
  failures+=("the screenshot $screenshot is nearly blank")
fi

for failure in "${failures[@]}"; do echo "FAIL: $failure"; done
[ ${#failures[@]} -eq 0 ] || { echo "run.sh printed:"; cat "$out"; exit 1; }
