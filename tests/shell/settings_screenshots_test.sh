#!/bin/sh
# Starts the program under a virtual X server once per settings page (settings, the forum account, about),
# checks that the window showed that page of its own scheme and that the picture is the window's size and
# not blank (a one-colour window compresses to a few kB), and leaves a copy of each in the given folder.
# Usage: settings_screenshots_test.sh <tarvelin> <folder for the copies>
set -eu
here="$(dirname "$0")"
mkdir -p "$2"
exec sh "$here/with_temp_home.sh" sh -eu -c '
  for page in settings settings/bandbbs settings/about; do
    name="$(printf %s "$page" | tr / -)"
    shot="$HOME/$name.png"
    if ! TARVELIN_SCREENSHOT="$shot" TARVELIN_SCREENSHOT_PAGE="/$page" timeout 90 \
      xvfb-run -a -s "-screen 0 1920x1080x24" "$1" >"$HOME/output" 2>&1
    then
      cat "$HOME/output"
      echo "tarvelin failed under Xvfb on /$page" >&2
      exit 1
    fi
    if ! grep -qxF "Screenshot of tarvelin-app://localhost/$page saved" "$HOME/output"; then
      cat "$HOME/output"
      echo "the window did not show /$page" >&2
      exit 1
    fi
    cp "$shot" "$2/$name.png"
    python3 - "$shot" <<PY
import os, struct, sys
data = open(sys.argv[1], "rb").read(32)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
size = struct.unpack(">II", data[16:24])
assert size == (1280, 720), f"window of {size}"
assert os.path.getsize(sys.argv[1]) > 10000, "the window is blank"
PY
  done
' screenshots "$1" "$2"
