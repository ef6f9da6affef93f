#!/bin/sh
# Start-up of the real window under a virtual X server, each run with an empty home: milliseconds from exec
# to each step the shell traces (TARVELIN_STARTUP_TRACE): the shell created, GTK up, the window and its web
# view built, set-up done, the window mapped, the web process's first request, the page committed and loaded,
# the frame's outline painted (the document's own drawing of the rail and the content panel, or of the whole
# frame, before its script has run, two animation frames later), the frame on screen (the window's first
# draw of the page after the page's first contentful paint, which is the first paint of a frame with its
# page), the frame painted (its page shown, whether the document's drawing of it or the script's, and two
# animation frames later: those can wait behind the page's scripts long after the paint is on screen) and the
# frame settled (enter animations ended). The goal: the frame on screen within 500 ms. A loaded machine
# stretches every step: the load average is printed with the results.
# Two sessions: "desktop", as a desktop session has it (a session bus, and the accessibility bus and its
# registry already running before the program starts), and "bare", a lone X server without a session bus,
# where GTK's start autolaunches one and the accessibility bus inside gtk_init.
# Usage: bench/startup.sh [path to tarvelin, default build/tarvelin] [runs, default 7] [desktop|bare|both, default both]
set -eu
tarvelin="$(realpath "${1:-build/tarvelin}")"
runs="${2:-7}"
sessions="${3:-both}"
[ "$sessions" = both ] && sessions="desktop bare"
here="$(cd "$(dirname "$0")/.." && pwd)"

# Inside the session: starts the accessibility bus and has its registry running, then runs the command.
desktop_session='
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  i=0
  until address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress 2>/dev/null); do
    i=$((i + 1)); [ "$i" -lt 200 ] || { echo "no accessibility bus" >&2; exit 1; }
    sleep 0.05
  done
  address=$(echo "$address" | sed "s/^(.\(.*\).,)\$/\1/")  # gdbus prints a tuple of one string
  gdbus call --address "$address" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/registry \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null
  exec "$@"'

measure() {
session="$1"
echo "session: $session"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=""
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  line=$(desktop_session="$desktop_session" session="$session" sh "$here/tests/shell/with_temp_home.sh" sh -eu -c '
    program="$1"
    set -- sh -c "echo \"startup: exec \$(date +%s%3N)\"; exec \"\$0\"" "$program"
    [ "$session" = desktop ] && set -- dbus-run-session -- sh -eu -c "$desktop_session" session "$@"
    # The clock starts at the exec of the program itself, once the X server (and the session) is up.
    TARVELIN_STARTUP_TRACE=1 TARVELIN_SCREENSHOT="$HOME/shot.png" timeout 60 \
      xvfb-run -a -s "-screen 0 1920x1080x24" "$@" 2>/dev/null |
      while IFS= read -r out; do
        case "$out" in
          "startup: exec "*) start=${out#startup: exec } ;;
          "startup: "*)
            step=${out#startup: }; at=$(date +%s%3N)
            # A step the program saw happen earlier than it could print it says when: "<step> at <ms>".
            case "$step" in *" at "[0-9]*) at=${step##* at }; step=${step% at *} ;; esac
            echo "$(echo "$step" | tr " " "_") $(( at - start ))" ;;
        esac
      done | tr "\n" " "
  ' measure "$tarvelin")
  echo "run $i: $line(ms after exec)"
  results="$results$line
"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

printf "%s" "$results" | awk '
  BEGIN { split("shell_created gtk_ready window_built setup_done window_mapped first_asset_requested page_committed page_loaded frame_outline_painted frame_on_screen frame_painted frame_settled", names, " ") }
  { for (f = 1; f < NF; f += 2) v[$f, NR] = $(f + 1); n = NR }
  END {
    for (k = 1; k in names; k++) {
      name = names[k]; c = 0
      for (r = 1; r <= n; r++) if ((name, r) in v) a[++c] = v[name, r]
      if (c == 0) { print name ": no measurement"; continue }
      for (x = 1; x <= c; x++) for (y = x + 1; y <= c; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
      printf "%-15s median %5d ms, best %5d ms over %d runs%s\n", name ":", a[int((c + 1) / 2)], a[1], c,
        name == "frame_on_screen" ? (a[int((c + 1) / 2)] <= 500 ? "  (goal 500 ms: met)" : "  (goal 500 ms: missed)") : ""
    }
  }'
}

for session in $sessions; do measure "$session"; done
