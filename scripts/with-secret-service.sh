#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is gnome-keyring, unlocked
# with a throw-away password in a throw-away home folder:
#   scripts/with-secret-service.sh <command> [args...]
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
exec dbus-run-session -- bash -c '
  eval "$(printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets)"
  exec "$@"' _ "$@" 2> >(grep -v "Failed to set fd limit" >&2)
