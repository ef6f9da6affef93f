#!/usr/bin/env bash
# The include check over small trees: a downward include passes, one reaching a target that is not
# linked fails and is named, and a program entry point outside every library is not checked.
set -euo pipefail
check="$(dirname "$0")/../../tools/layers/check_includes.py"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/cmake" "$tree/src/low/deep" "$tree/src/mid" "$tree/src/top" "$tree/src/programs"
cat >"$tree/cmake/subsystems.cmake" <<'CMAKE'
tarvelin_subsystem(tarvelin_low DIRS low DEPS fmt::fmt)
tarvelin_subsystem(tarvelin_mid DIRS mid DEPS tarvelin_low)
tarvelin_subsystem(tarvelin_top DIRS top
  DEPS tarvelin_mid)
CMAKE
echo '#include "low/deep/a.hpp"' >"$tree/src/mid/m.cpp"
echo '#include "mid/m.hpp"' >"$tree/src/top/t.cpp"
echo '#include "low/deep/a.hpp"' >"$tree/src/top/t2.cpp"
echo '#include "top/t.hpp"' >"$tree/src/programs/main.cpp"
python3 "$check" "$tree"

echo '#include "top/t.hpp"' >"$tree/src/low/deep/a.cpp"
if out="$(python3 "$check" "$tree" 2>&1)"; then
  echo "an upward include passed"; exit 1
fi
grep -q 'src/low/deep/a.cpp: includes top/t.hpp, of tarvelin_top, which tarvelin_low does not link' <<<"$out" ||
  { echo "unexpected report: $out"; exit 1; }
echo ok
