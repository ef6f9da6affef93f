#!/bin/sh
# Starts the program under a virtual X server with an empty home and a link of its scheme, lets it save a
# screenshot of its window once the page is shown, and checks the picture (the frame's rail), that the page
# came through the application's own scheme, the log file (the link was routed) and the window-state file.
# Then once more with a narrow window (from a saved window state), whose picture must show the bottom bar.
# Usage: screenshot_test.sh <tarvelin> <shell_tests> <where to leave a copy of the wide screenshot>
# (the narrow one is left beside it, with "-narrow" before ".png").
set -eu
here="$(dirname "$0")"
tarvelin="$1"
shell_tests="$2"
copy="$3"

exec sh "$here/with_temp_home.sh" sh -eu -c '
  shoot() {
    shot="$HOME/window-$1.png"
    if ! TARVELIN_SCREENSHOT="$shot" timeout 90 xvfb-run -a -s "-screen 0 1920x1080x24" \
      "$2" "tarvelin://qr?source=deviceQr&id=1" >"$HOME/output" 2>&1
    then
      cat "$HOME/output"
      echo "tarvelin failed under Xvfb" >&2
      exit 1
    fi
    if ! grep -qxF "Screenshot of tarvelin-app://localhost/index.html saved" "$HOME/output"; then
      cat "$HOME/output"
      echo "the window did not show the start page of its own scheme" >&2
      exit 1
    fi
  }
  shoot wide "$1"
  cp "$HOME/window-wide.png" "$3"
  ls "$XDG_STATE_HOME"/tarvelin/rslogs/*.log >/dev/null
  grep -F "app_lib::interface::deeplink - [DeepLink] handle link: tarvelin://qr" \
    "$XDG_STATE_HOME"/tarvelin/rslogs/*.log | grep -qF " [src/interface/deeplink/deeplink.cpp:"
  test -f "$XDG_CONFIG_HOME/tarvelin/.window-state.json"
  TARVELIN_SCREENSHOT_CHECK="$HOME/window-wide.png" TARVELIN_SCREENSHOT_LAYOUT=wide "$2" \
    --gtest_also_run_disabled_tests --gtest_filter="GtkWindowScreenshot.*" --gtest_brief=1

  printf "{\"main\":{\"width\":600,\"height\":720,\"maximized\":false}}" >"$XDG_CONFIG_HOME/tarvelin/.window-state.json"
  shoot narrow "$1"
  cp "$HOME/window-narrow.png" "${3%.png}-narrow.png"
  TARVELIN_SCREENSHOT_CHECK="$HOME/window-narrow.png" TARVELIN_SCREENSHOT_LAYOUT=narrow "$2" \
    --gtest_also_run_disabled_tests --gtest_filter="GtkWindowScreenshot.*" --gtest_brief=1
' screenshot "$tarvelin" "$shell_tests" "$copy"
