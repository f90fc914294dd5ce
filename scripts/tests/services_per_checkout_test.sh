#!/usr/bin/env bash
# Two checkouts, each with its own build, start their local services side by side in the default
# folder for them: neither finds the other's services, and stopping one leaves the other's running.
# A services folder that holds a copy of another folder's pid file starts its own services, and its
# stop leaves the other folder's running.
#   services_per_checkout_test.sh <source folder> <quornvale-devservice>
set -euo pipefail
source=$1
program=$2
work=$(mktemp -d /tmp/quornvale-services-test.XXXXXX)
unset QUORNVALE_SERVICES_DIR QUORNVALE_BUILD_DIR
trap 'for c in one two; do "$work/$c/scripts/local-services.sh" stop || true; done
  QUORNVALE_SERVICES_DIR=$work/copied "$work/two/scripts/local-services.sh" stop || true; rm -rf "$work"' EXIT
for checkout in one two; do
  mkdir -p "$work/$checkout/build/bin"
  cp -r "$source/scripts" "$work/$checkout/"
  ln -s "$program" "$work/$checkout/build/bin/quornvale-devservice"
done

# start CHECKOUT [DATA]: the URL of the services that CHECKOUT's script reports after its start.
start() {
  "$work/$1/scripts/local-services.sh" start --stt-engine script --script /dev/null --port 0 --stt-port 0 \
    --data-dir "$work/${2:-$1}/data" | sed -n 's/^export QUORNVALE_SERVICE_URL=//p'
}
answers() { curl -fsS -o /dev/null --max-time 10 "$1/quornvale/desktop"; }

failures=()
one=$(start one)
two=$(start two)
[ "$one" != "$two" ] || failures+=("the second checkout's start found the first one's services at $one")
"$work/one/scripts/local-services.sh" stop
answers "$two" || failures+=("stopping the first checkout's services stopped the second one's")
! answers "$one" 2>/dev/null || failures+=("the first checkout's services still answer after its stop")

# The running services' pid file, copied into another services folder of the same build.
mkdir -p "$work/copied"
cp "$work/two/build/services/service.pid" "$work/copied/"
copied=$(QUORNVALE_SERVICES_DIR=$work/copied start two copied)
[ -n "$copied" ] && [ "$copied" != "$two" ] && answers "$copied" ||
  failures+=("a copied pid file made the start report '$copied' instead of services of its own")
QUORNVALE_SERVICES_DIR=$work/copied "$work/two/scripts/local-services.sh" stop
answers "$two" || failures+=("the stop of a folder with a copied pid file stopped the services that it names")
! answers "$copied" 2>/dev/null || failures+=("the services of the folder with a copied pid file still answer after its stop")

for failure in "${failures[@]}"; do echo "FAIL: $failure"; done
[ ${#failures[@]} -eq 0 ]
