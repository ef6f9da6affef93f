#!/bin/sh
# Runs the desktop keyring's tests against gnome-keyring on a private session bus, with an empty home whose
# login keyring is unlocked by a test password; then stores a password through tarvelin-invoke and reads it
# back in a second run, and checks that no file of the program holds it.
# Usage: keyring_session_test.sh <providers_tests> <tarvelin-invoke>
set -eu
here="$(dirname "$0")"
exec sh "$here/../shell/with_temp_home.sh" dbus-run-session -- sh -eu -c '
  mkdir -p "$XDG_DATA_HOME/keyrings"
  printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.env"
  "$1" --gtest_also_run_disabled_tests --gtest_filter="DesktopKeyring.*" --gtest_brief=1

  secret="kept-$$-secret"
  printf "%s\n" "{\"id\":1,\"cmd\":\"keyring_store_password\",\"args\":{\"account\":\"ann\",\"password\":\"$secret\"}}" |
    "$2" 2>"$HOME/invoke-1.log" >"$HOME/out-1"
  grep -qxF "{\"id\":1,\"ok\":null}" "$HOME/out-1" || { cat "$HOME/out-1" "$HOME/invoke-1.log"; exit 1; }
  # Async commands of one run may overlap, so each step is a run of its own.
  printf "%s\n" "{\"id\":2,\"cmd\":\"keyring_lookup_password\",\"args\":{\"account\":\"ann\"}}" |
    "$2" 2>"$HOME/invoke-2.log" >"$HOME/out-2"
  grep -qxF "{\"id\":2,\"ok\":\"$secret\"}" "$HOME/out-2" || { cat "$HOME/out-2" "$HOME/invoke-2.log"; exit 1; }
  printf "%s\n" "{\"id\":3,\"cmd\":\"keyring_clear_password\",\"args\":{\"account\":\"ann\"}}" |
    "$2" 2>/dev/null >"$HOME/out-4"
  grep -qxF "{\"id\":3,\"ok\":null}" "$HOME/out-4" || { cat "$HOME/out-4"; exit 1; }
  printf "%s\n" "{\"id\":4,\"cmd\":\"keyring_lookup_password\",\"args\":{\"account\":\"ann\"}}" |
    "$2" 2>/dev/null >"$HOME/out-3"
  grep -qxF "{\"id\":4,\"ok\":null}" "$HOME/out-3" || { cat "$HOME/out-3"; exit 1; }
  # Neither the configuration, the logs nor anything else of the program holds the password.
  if grep -rlF "$secret" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME/tarvelin" "$HOME"/invoke-*.log \
    2>/dev/null; then
    echo "the password was written outside the keyring" >&2
    exit 1
  fi
' keyring "$1" "$2"
