#!/bin/sh
# Starts the program under a virtual X server with an empty home, lets it save a screenshot of its
# window once the page is shown, and checks the picture.
# Usage: screenshot_test.sh <tarvelin> <shell_tests> <copy of the screenshot>
set -eu
tarvelin="$1"
shell_tests="$2"
copy="$3"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
shot="$home/window.png"

if ! env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    TARVELIN_SCREENSHOT="$shot" \
    timeout 90 xvfb-run -a -s "-screen 0 1920x1080x24" "$tarvelin" >"$home/output" 2>&1; then
  cat "$home/output"
  echo "tarvelin failed under Xvfb" >&2
  exit 1
fi
cp "$shot" "$copy"
ls "$home"/.local/state/tarvelin/rslogs/*.log >/dev/null
test -f "$home/.config/tarvelin/.window-state.json"
TARVELIN_SCREENSHOT_CHECK="$shot" "$shell_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='GtkWindowScreenshot.*' --gtest_brief=1
