#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that starts no services on demand: nothing on it
# can start a keyring daemon, an accessibility bus or a password prompt that outlives the run or
# looks for a display.
#   scripts/with-private-bus.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session --config-file="$here/private-bus.conf" -- "$@" \
  2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
