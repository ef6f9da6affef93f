#!/bin/sh
# Starts the program under a virtual X server with a fixture plug-in installed, once on the plug-in page and
# once on that plug-in's detail (its settings page), saves a screenshot of each window and checks
# that the window showed the page it was started on; the copies are there to be looked at.
# Usage: plugin_screenshot_test.sh <tarvelin> <where to leave a copy of the plug-in page's shot>
# (the detail's copy is left beside it, with "-detail" before ".png").
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../e2e/lib/plugin-fixtures.mjs"

exec sh "$here/with_temp_home.sh" sh -eu -c '
  tarvelin="$1" copy="$2"
  PLUGIN_DIR="$XDG_DATA_HOME/tarvelin/plugins" FIXTURES="$3" node --input-type=module -e "
    const { writeSettingsPlugin } = await import(process.env.FIXTURES);
    writeSettingsPlugin(process.env.PLUGIN_DIR);
  "
  detail="/plugin/pluginInfo?plugin=$(node -e "
    const entry = { name: \"Clock Sync\", icon: \"\", version: \"0.3.1\", description: \"Keeps the watch on time\",
      author: \"Fixture Author\", website: \"https://example.org/Clock%20Sync\", api_level: 1, permissions: [\"ui\", \"native\"] };
    process.stdout.write(encodeURIComponent(JSON.stringify(entry)));
  ")&local=true"
  shoot() {
    shot="$HOME/$1.png"
    if ! TARVELIN_SCREENSHOT="$shot" TARVELIN_SCREENSHOT_PAGE="$2" timeout 90 xvfb-run -a -s "-screen 0 1920x1080x24" \
      "$tarvelin" >"$HOME/output" 2>&1
    then
      cat "$HOME/output"
      echo "tarvelin failed under Xvfb" >&2
      exit 1
    fi
    if ! grep -qxF "Screenshot of tarvelin-app://localhost$2 saved" "$HOME/output"; then
      cat "$HOME/output"
      echo "the window did not show $2" >&2
      exit 1
    fi
  }
  shoot page "/plugin#installed"
  cp "$HOME/page.png" "$copy"
  shoot detail "$detail"
  cp "$HOME/detail.png" "${copy%.png}-detail.png"
' plugin-screenshot "$1" "$2" "$fixtures"
