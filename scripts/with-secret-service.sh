#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is gnome-keyring, unlocked
# with a throw-away password in a throw-away home folder, and ends the keyring daemon after it:
#   scripts/with-secret-service.sh <command> [args...]
# Its bus is private (scripts/with-private-bus.sh): nothing can start a second keyring daemon.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
"$here/with-private-bus.sh" bash -c '
  set -u
  printf %s throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$HOME/keyring" >"$HOME/keyring.env" &
  keyring=$!
  trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
  # It serves once its default keyring, made and unlocked with the password, is there.
  serving() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q /collection/
  }
  for _ in $(seq 200); do
    serving && break
    kill -0 $keyring 2>/dev/null || break
    sleep 0.05
  done
  if ! serving; then
    echo "with-secret-service: the keyring daemon did not start" >&2
    exit 1
  fi
  "$@"' _ "$@"
