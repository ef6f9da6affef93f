#!/bin/sh
# Measures the start of the real window under a virtual X server: exec -> window mapped -> the frame painted
# (the page's main area present and two animation frames later). Each run starts with an empty home.
# Usage: tools/measure-startup.sh [path to tarvelin, default build/tarvelin] [runs, default 5]
set -eu
tarvelin="$(realpath "${1:-build/tarvelin}")"
runs="${2:-5}"
here="$(cd "$(dirname "$0")/.." && pwd)"

now_ms() { date +%s%3N; }

results=""
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  line=$(sh "$here/tests/shell/with_temp_home.sh" sh -eu -c '
    # The clock starts at the exec of the program itself, once the X server is up.
    TARVELIN_STARTUP_TRACE=1 TARVELIN_SCREENSHOT="$HOME/shot.png" timeout 60 \
      xvfb-run -a -s "-screen 0 1920x1080x24" sh -c "echo \"startup: exec \$(date +%s%3N)\"; exec \"\$0\"" "$1" \
      2>/dev/null |
      while IFS= read -r out; do
        case "$out" in
          "startup: exec "*) start=${out#startup: exec } ;;
          "startup: window mapped") echo "mapped $(( $(date +%s%3N) - start ))" ;;
          "startup: frame painted") echo "painted $(( $(date +%s%3N) - start ))" ;;
        esac
      done | tr "\n" " "
  ' measure "$tarvelin")
  echo "run $i: $line(ms after exec)"
  results="$results$line
"
done

printf "%s" "$results" | awk '
  { for (f = 1; f < NF; f += 2) v[$f, NR] = $(f + 1); n = NR }
  END {
    for (k = 0; k < 2; k++) {
      name = k ? "painted" : "mapped"; c = 0
      for (r = 1; r <= n; r++) if ((name, r) in v) a[++c] = v[name, r]
      if (c == 0) { print name ": no measurement"; continue }
      for (x = 1; x <= c; x++) for (y = x + 1; y <= c; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
      printf "%s: median %d ms, best %d ms over %d runs\n", name, a[int((c + 1) / 2)], a[1], c
    }
  }'
