"""Parser for the proto2 subset of the watch schema.

Accepted: `syntax = "proto2";`, `package a.b;`, top-level `message` blocks holding fields
(`required|optional|repeated TYPE NAME = N [default = V];`) and `oneof NAME { TYPE NAME = N; }`
blocks, and // or /* */ comments. Anything else is an error with its line number.
"""

import re

from schema import Field, Message, Oneof, Schema, SchemaError

_TOKEN = re.compile(
    r"""
    (?P<space>\s+)
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<number>[-+]?(?:0[xX][0-9a-fA-F]+|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|\.\d+(?:[eE][-+]?\d+)?))
  | (?P<ident>[A-Za-z_][A-Za-z0-9_.]*)
  | (?P<symbol>[{}\[\]=;,])
    """,
    re.VERBOSE | re.DOTALL,
)


class _Tokens:
    def __init__(self, text, path):
        self.path = path
        self.items = []
        pos, line = 0, 1
        while pos < len(text):
            m = _TOKEN.match(text, pos)
            if not m:
                raise SchemaError(f"{path}:{line}: unexpected character {text[pos]!r}")
            kind = m.lastgroup
            if kind not in ("space", "line_comment", "block_comment"):
                self.items.append((kind, m.group(), line))
            line += m.group().count("\n")
            pos = m.end()
        self.i = 0

    def peek(self):
        return self.items[self.i] if self.i < len(self.items) else ("eof", "", self._last_line())

    def _last_line(self):
        return self.items[-1][2] if self.items else 1

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def error(self, message, line=None):
        return SchemaError(f"{self.path}:{line or self.peek()[2]}: {message}")

    def expect(self, value):
        kind, text, line = self.next()
        if text != value:
            raise self.error(f"expected {value!r}, found {text or 'end of file'!r}", line)
        return line

    def ident(self, what):
        kind, text, line = self.next()
        if kind != "ident":
            raise self.error(f"expected {what}, found {text or 'end of file'!r}", line)
        return text, line

    def number(self, what):
        kind, text, line = self.next()
        if kind != "number":
            raise self.error(f"expected {what}, found {text or 'end of file'!r}", line)
        return text, line


def parse(text, path):
    toks = _Tokens(text, path)
    schema = Schema(path=path)
    toks.expect("syntax")
    toks.expect("=")
    kind, value, line = toks.next()
    if value != '"proto2"':
        raise toks.error('only syntax = "proto2" is supported', line)
    toks.expect(";")
    while toks.peek()[0] != "eof":
        word, line = toks.ident("'package' or 'message'")
        if word == "package":
            schema.package, _ = toks.ident("a package name")
            toks.expect(";")
        elif word == "message":
            schema.add_message(_parse_message(toks, line))
        else:
            raise toks.error(f"unsupported statement {word!r}", line)
    return schema


def _parse_message(toks, line):
    name, _ = toks.ident("a message name")
    msg = Message(name=name, line=line)
    toks.expect("{")
    while toks.peek()[1] != "}":
        word = toks.peek()[1]
        if word == "oneof":
            _parse_oneof(toks, msg)
        elif word in ("required", "optional", "repeated"):
            toks.next()
            msg.add_field(_parse_field(toks, word, None))
        else:
            raise toks.error(f"expected a field label or 'oneof' in message {name}, found {word!r}")
    toks.expect("}")
    return msg


def _parse_oneof(toks, msg):
    _, _, line = toks.next()
    name, _ = toks.ident("a oneof name")
    oneof = Oneof(name=name, line=line)
    msg.add_oneof(oneof)
    toks.expect("{")
    while toks.peek()[1] != "}":
        if toks.peek()[1] in ("required", "optional", "repeated"):
            raise toks.error(f"oneof members take no label (oneof {name} in {msg.name})")
        msg.add_field(_parse_field(toks, "oneof", oneof))
    toks.expect("}")


def _parse_field(toks, label, oneof):
    type_name, line = toks.ident("a field type")
    name, _ = toks.ident("a field name")
    toks.expect("=")
    number, _ = toks.number("a field number")
    default = None
    if toks.peek()[1] == "[":
        toks.next()
        option, _ = toks.ident("a field option")
        if option != "default":
            raise toks.error(f"unsupported field option {option!r}")
        toks.expect("=")
        kind, default, _ = toks.next()
        if kind not in ("number", "string", "ident"):
            raise toks.error("expected a default value")
        toks.expect("]")
    toks.expect(";")
    if not re.fullmatch(r"\d+", number):
        raise toks.error(f"field number {number} is not a positive integer", line)
    return Field(name=name, number=int(number), type=type_name, label=label, default=default,
                 oneof=oneof, line=line)
