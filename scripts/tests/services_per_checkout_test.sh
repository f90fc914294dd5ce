#!/usr/bin/env bash
# Two checkouts, each with its own build, start their local services side by side in the default
# folder for them: neither finds the other's services, and stopping one leaves the other's running.
#   services_per_checkout_test.sh <source folder> <quornvale-devservice>
set -euo pipefail
source=$1
program=$2
work=$(mktemp -d /tmp/quornvale-services-test.XXXXXX)
unset QUORNVALE_SERVICES_DIR QUORNVALE_BUILD_DIR
trap 'for c in one two; do "$work/$c/scripts/local-services.sh" stop || true; done; rm -rf "$work"' EXIT
for checkout in one two; do
  mkdir -p "$work/$checkout/build/bin"
  cp -r "$source/scripts" "$work/$checkout/"
  ln -s "$program" "$work/$checkout/build/bin/quornvale-devservice"
done

start() {
  "$work/$1/scripts/local-services.sh" start --stt-engine script --script /dev/null --port 0 --stt-port 0 \
    --data-dir "$work/$1/data" | sed -n 's/^export QUORNVALE_SERVICE_URL=//p'
}
answers() { curl -fsS -o /dev/null --max-time 10 "$1/quornvale/desktop"; }

failures=()
one=$(start one)
two=$(start two)
[ "$one" != "$two" ] || failures+=("the second checkout's start found the first one's services at $one")
"$work/one/scripts/local-services.sh" stop
answers "$two" || failures+=("stopping the first checkout's services stopped the second one's")
! answers "$one" 2>/dev/null || failures+=("the first checkout's services still answer after its stop")

for failure in "${failures[@]}"; do echo "FAIL: $failure"; done
[ ${#failures[@]} -eq 0 ]
