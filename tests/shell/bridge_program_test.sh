#!/bin/sh
# Starts the program with the browser test rig under a virtual X server and an empty home, then lets the
# rig's client test talk to it through its socket; the client ends the program through the bridge.
# Usage: bridge_program_test.sh <tarvelin> <shell_tests>
set -eu
here="$(dirname "$0")"

exec sh "$here/with_temp_home.sh" sh -eu -c '
  out="$HOME/output"
  timeout 90 xvfb-run -a -s "-screen 0 1920x1080x24" "$1" --bridge-port 0 >"$out" 2>&1 &
  program=$!
  url=""
  for _ in $(seq 1 300); do
    url="$(sed -n "s|^Bridge listening on \(http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]\{32\}\)$|\1|p" "$out")"
    [ -n "$url" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    cat "$out"
    echo "the program did not announce its bridge" >&2
    kill "$program" 2>/dev/null || true
    exit 1
  fi
  status=0
  TARVELIN_RIG_URL="$url" TARVELIN_PROGRAM="$1" "$2" --gtest_also_run_disabled_tests \
    --gtest_filter="TarvelinProgramRig.*" --gtest_brief=1 || status=$?
  # The test ended the program through the bridge; it must have stopped by itself, with status 0.
  for _ in $(seq 1 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then
    echo "the program is still running" >&2
    kill "$program" 2>/dev/null || true
    status=1
  fi
  wait "$program" || { echo "the program ended with status $?" >&2; cat "$out"; status=1; }
  exit "$status"
' bridge-rig "$1" "$2"
