#!/bin/sh
# Runs a command with an empty temporary home (and XDG folders inside it), removed afterwards, so GTK,
# WebKit and the program leave nothing in the user's own home. Exits with the command's status.
set -eu
home="$(mktemp -d)"
mkdir -m 700 "$home/run"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
  "$@" || status=$?
# WebKit's helper processes may still be writing their caches for a moment after the command ends.
for _ in 1 2 3 4 5; do
  rm -rf "$home" 2>/dev/null && break
  sleep 0.2
done
exit "$status"
