#!/usr/bin/env python3
"""Fails on a co_await expression that holds a lambda with captures or a ?: (GCC 12 destroys such temporaries
twice across the suspension). Name them in a local before the co_await instead.

Usage: check_co_await.py DIR...   (every .cpp and .hpp below the folders)
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"\[([^\[\]]+)\]\s*(\(|\{|mutable\b|->)")
STRINGS = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def awaited_expressions(text):
    """(line, expression) of every co_await, up to the end of its enclosing expression."""
    for m in re.finditer(r"\bco_await\b", text):
        depth, j = 0, m.end()
        while j < len(text):
            c = text[j]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif c in ";," and depth == 0:
                break
            j += 1
        yield text.count("\n", 0, m.start()) + 1, text[m.end():j]


def blank(m):
    return re.sub(r"[^\n]", " ", m.group(0))


def main(dirs):
    faults = []
    for d in dirs:
        for path in sorted(pathlib.Path(d).rglob("*")):
            if path.suffix not in (".cpp", ".hpp"):
                continue
            text = STRINGS.sub(blank, COMMENTS.sub(blank, path.read_text(encoding="utf-8")))
            for line, expr in awaited_expressions(text):
                flat = " ".join(expr.split())
                if LAMBDA.search(flat) or "?" in flat:
                    faults.append(f"{path}:{line}: co_await {flat[:100]}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} co_await expression(s) hold a capturing lambda or a ?:; name it in a local first")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
