#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is gnome-keyring, unlocked
# with a throw-away password in a throw-away home folder, and ends the keyring daemon after it:
#   scripts/with-secret-service.sh <command> [args...]
# The private bus starts no services on demand: nothing can start a second keyring daemon that
# outlives the run, or a password prompt that looks for a display.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
cat >"$home/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-run-session --config-file="$home/bus.conf" -- bash -c '
  set -u
  printf %s throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$HOME/keyring" >"$HOME/keyring.env" &
  keyring=$!
  trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
  # It prints its environment once it serves the Secret Service.
  for _ in $(seq 200); do
    [ -s "$HOME/keyring.env" ] && break
    kill -0 $keyring 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$HOME/keyring.env" ]; then
    echo "with-secret-service: the keyring daemon did not start" >&2
    exit 1
  fi
  "$@"' _ "$@" 2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
