#!/usr/bin/env python3
"""Fails when a library's source includes a header of a target above it.

The targets, their folders and what each links come from cmake/subsystems.cmake. A folder belongs to the
target that globs it, the longest listed folder winning; a source may include headers of its own target
and of the targets it links, directly or through others. Folders no library globs (program entry points)
are not checked. Usage: check_includes.py [source tree root]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SUBSYSTEM = re.compile(r"tarvelin_subsystem\(\s*(\w+)(.*?)\)", re.S)


def read_targets():
    text = (ROOT / "cmake" / "subsystems.cmake").read_text()
    text = re.sub(r"#.*", "", text)
    targets = {}  # target -> (folders, linked targets)
    for m in SUBSYSTEM.finditer(text):
        lists = {"DIRS": [], "DEPS": [], "EXCLUDE": []}
        current = None
        for w in m.group(2).split():
            if w in lists:
                current = w
            elif current:
                lists[current].append(w)
        deps = [d for d in lists["DEPS"] if d.startswith("tarvelin_")]
        targets.setdefault(m.group(1), (lists["DIRS"], deps))
    return targets


def reachable(targets, name):
    seen, stack = set(), [name]
    while stack:
        t = stack.pop()
        if t not in seen and t in targets:
            seen.add(t)
            stack.extend(targets[t][1])
    return seen


def main():
    targets = read_targets()
    owner = {}
    for name, (folders, _) in targets.items():
        for f in folders:
            owner[f] = name  # a folder one target excludes is another's DIRS, and longer
    allowed = {name: reachable(targets, name) for name in targets}

    def target_of(path):
        best = None
        for f in owner:
            if path.startswith(f + "/") and (best is None or len(f) > len(best)):
                best = f
        return owner[best] if best else None

    faults = []
    for source in sorted(SRC.rglob("*")):
        if source.suffix not in (".cpp", ".hpp", ".h", ".c"):
            continue
        rel = source.relative_to(SRC).as_posix()
        own = target_of(rel)
        if own is None:
            continue
        for inc in INCLUDE.findall(source.read_text(errors="replace")):
            theirs = target_of(inc)
            if theirs is not None and theirs not in allowed[own]:
                faults.append(f"src/{rel}: includes {inc}, of {theirs}, which {own} does not link")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) reach a target above their own", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
