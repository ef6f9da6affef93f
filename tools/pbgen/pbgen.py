#!/usr/bin/env python3
"""Generates the C++ message code of a proto2 schema.

    pbgen.py SCHEMA.proto OUT_DIR [--include-prefix pb/protocol] [--max-fields-per-file N]
             [--boxed REGEX] [--list-outputs]

Writes OUT_DIR/<stem>.pb.hpp (the structs; with --boxed REGEX each matching service and the messages
only it reaches go to OUT_DIR/<stem>_<service>.pb.hpp) and OUT_DIR/<stem>_<group>.pb.cpp (their
functions, one file per group of messages), and the list of all types: OUT_DIR/<stem>_types.pb.hpp with
<stem>_types.pb.cpp and <stem>_types_<group>.pb.cpp. Files whose content is unchanged
are left alone so that a schema edit rebuilds only what it touches. --list-outputs prints the
paths it would write, one per line, and writes nothing.
"""

import argparse
import os
import sys

# Keep the source tree free of bytecode caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emit_cpp import RESERVED_TYPE_NAMES, Emitter, oneof_type_name  # noqa: E402
from proto_parser import parse  # noqa: E402
from schema import SchemaError, check, groups  # noqa: E402


def load(path):
    with open(path, encoding="utf-8") as f:
        schema = parse(f.read(), path)
    check(schema, RESERVED_TYPE_NAMES)
    for m in schema.messages.values():
        for o in m.oneofs:
            if oneof_type_name(o) in schema.messages:
                raise SchemaError(f"{path}:{o.line}: oneof {o.name} would shadow message {oneof_type_name(o)}")
    return schema


def outputs(schema, args):
    stem = os.path.splitext(os.path.basename(args.schema))[0]
    em = Emitter(schema, stem, args.include_prefix, os.path.basename(args.schema), args.boxed)
    parts = groups(schema, args.max_fields_per_file)
    names = [name for name, _ in parts]
    files = em.headers() + [(em.types_header_name(), em.types_header),
                            (em.types_index_name(), lambda: em.types_index(names))]
    for name, members in parts:
        files.append((em.source_name(name), lambda members=members: em.source(members)))
        files.append((em.types_group_name(name), lambda name=name, members=members: em.types_group(name, members)))
    return files


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("schema")
    ap.add_argument("out_dir")
    ap.add_argument("--include-prefix", default="pb/protocol",
                    help="folder of the generated header as the sources include it")
    ap.add_argument("--max-fields-per-file", type=int, default=150,
                    help="most fields of the messages in one source file; larger groups are split")
    ap.add_argument("--boxed", default="", metavar="REGEX",
                    help="services (messages that a top-level message holds) whose names match are held "
                         "on the heap, each defined with the messages only it reaches in a header of its own")
    ap.add_argument("--list-outputs", action="store_true")
    args = ap.parse_args(argv)
    try:
        schema = load(args.schema)
    except (SchemaError, OSError) as e:
        print(f"pbgen: {e}", file=sys.stderr)
        return 1
    files = outputs(schema, args)
    if args.list_outputs:
        for name, _ in files:
            print(os.path.join(args.out_dir, name))
        return 0
    os.makedirs(args.out_dir, exist_ok=True)
    for name, make in files:
        write_if_changed(os.path.join(args.out_dir, name), make())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
