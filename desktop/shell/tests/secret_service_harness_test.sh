#!/usr/bin/env bash
# The harness of the secrets tests (scripts/with-secret-service.sh): its private bus starts
# nothing on demand (no second keyring daemon, no password prompt), and the keyring daemon that
# served the command is gone once the harness returns.
#   secret_service_harness_test.sh <path of with-secret-service.sh>
set -euo pipefail
seen=$(mktemp)
trap 'rm -f "$seen"' EXIT

"$1" bash -c '
  bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
  bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "/uint32/ { print \"keyring\", \$2 }"
  bus org.freedesktop.DBus.ListActivatableNames | awk "/string/ && !/\"org.freedesktop.DBus\"/ { print \"startable\", \$2 }"
' >"$seen" || true

keyring=$(awk '$1 == "keyring" { print $2 }' "$seen")
startable=$(awk '$1 == "startable" { print $2 }' "$seen")
status=0
if [ -z "$keyring" ]; then
  echo "FAIL: nobody served the Secret Service"
  status=1
elif [ -e "/proc/$keyring" ]; then
  echo "FAIL: the keyring daemon (process $keyring) outlived the harness"
  status=1
fi
if [ -n "$startable" ]; then
  echo "FAIL: the bus can start services on demand:" $startable
  status=1
fi
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
