"""The schema model: messages, fields and oneofs, checked and resolved."""

from dataclasses import dataclass, field as dc_field
import math
import re


class SchemaError(Exception):
    pass


# proto type -> (C++ type, codec, wire type, natural default)
SCALARS = {
    "int32": ("std::int32_t", "Int32", "Varint", "0"),
    "int64": ("std::int64_t", "Int64", "Varint", "0"),
    "uint32": ("std::uint32_t", "UInt32", "Varint", "0"),
    "uint64": ("std::uint64_t", "UInt64", "Varint", "0"),
    "sint32": ("std::int32_t", "SInt32", "Varint", "0"),
    "sint64": ("std::int64_t", "SInt64", "Varint", "0"),
    "bool": ("bool", "Bool", "Varint", "false"),
    "fixed32": ("std::uint32_t", "Fixed32", "ThirtyTwoBit", "0"),
    "fixed64": ("std::uint64_t", "Fixed64", "SixtyFourBit", "0"),
    "sfixed32": ("std::int32_t", "SFixed32", "ThirtyTwoBit", "0"),
    "sfixed64": ("std::int64_t", "SFixed64", "SixtyFourBit", "0"),
    "float": ("float", "Float", "ThirtyTwoBit", "0"),
    "double": ("double", "Double", "SixtyFourBit", "0"),
    "string": ("std::string", "String", "LengthDelimited", None),
    "bytes": ("Bytes", "Bytes", "LengthDelimited", None),
}

WIRE_NUMBERS = {"Varint": 0, "SixtyFourBit": 1, "LengthDelimited": 2, "StartGroup": 3, "EndGroup": 4,
                "ThirtyTwoBit": 5}

MAX_FIELD = (1 << 29) - 1


@dataclass(eq=False)
class Oneof:
    name: str
    line: int
    fields: list = dc_field(default_factory=list)


@dataclass(eq=False)
class Field:
    name: str
    number: int
    type: str
    label: str  # required, optional, repeated or oneof
    default: object
    oneof: object
    line: int
    message: object = None  # the Message for a message-typed field, once resolved
    boxed: bool = False  # the message is held on the heap (see boxed_messages)

    @property
    def is_message(self):
        return self.message is not None

    @property
    def wire(self):
        return "LengthDelimited" if self.is_message else SCALARS[self.type][2]

    @property
    def key(self):
        return (self.number << 3) | WIRE_NUMBERS[self.wire]


@dataclass(eq=False)
class Message:
    name: str
    line: int
    fields: list = dc_field(default_factory=list)
    oneofs: list = dc_field(default_factory=list)

    def add_field(self, f):
        self.fields.append(f)
        if f.oneof is not None:
            f.oneof.fields.append(f)

    def add_oneof(self, o):
        self.oneofs.append(o)

    def sorted_fields(self):
        return sorted(self.fields, key=lambda f: f.number)

    def children(self):
        """Message types of the fields, in field order, without repeats."""
        seen, out = set(), []
        for f in self.sorted_fields():
            if f.is_message and f.message.name not in seen:
                seen.add(f.message.name)
                out.append(f.message)
        return out


@dataclass(eq=False)
class Schema:
    path: str
    package: str = ""
    messages: dict = dc_field(default_factory=dict)

    def add_message(self, m):
        if m.name in self.messages:
            raise SchemaError(f"{self.path}:{m.line}: message {m.name} is defined twice")
        self.messages[m.name] = m


def check(schema, reserved_names):
    """Resolves field types and rejects what the generator cannot represent faithfully."""
    for m in schema.messages.values():
        where = f"{schema.path}:{m.line}: message {m.name}"
        if m.name in reserved_names:
            raise SchemaError(f"{where}: the name clashes with a name of the runtime")
        numbers, names = {}, set()
        for f in m.fields:
            at = f"{schema.path}:{f.line}: {m.name}.{f.name}"
            if not re.fullmatch(r"[a-z_][a-z0-9_]*", f.name):
                raise SchemaError(f"{at}: field names are lower_snake_case")
            if f.name in names:
                raise SchemaError(f"{at}: field name used twice")
            names.add(f.name)
            if not 1 <= f.number <= MAX_FIELD or 19000 <= f.number <= 19999:
                raise SchemaError(f"{at}: field number {f.number} is out of range")
            if f.number in numbers:
                raise SchemaError(f"{at}: field number {f.number} is also used by {numbers[f.number]}")
            numbers[f.number] = f.name
            if f.type in SCALARS:
                pass
            elif f.type in schema.messages:
                f.message = schema.messages[f.type]
            else:
                raise SchemaError(f"{at}: unknown type {f.type}")
            if f.default is not None:
                _check_default(f, at)
        for o in m.oneofs:
            if not o.fields:
                raise SchemaError(f"{schema.path}:{o.line}: oneof {o.name} in {m.name} has no members")
            if o.name in names:
                raise SchemaError(f"{schema.path}:{o.line}: oneof {o.name} in {m.name} is also a field name")
            names.add(o.name)
    _check_acyclic(schema)


def _check_default(f, at):
    # An absent optional field has no value at all here, so only required fields use defaults.
    if f.label != "required" or f.is_message:
        raise SchemaError(f"{at}: only required scalar fields take a default")
    if f.type == "bool":
        if f.default not in ("true", "false"):
            raise SchemaError(f"{at}: a bool default is true or false")
    elif f.type in ("string", "bytes"):
        if not (f.default.startswith('"') and f.default.endswith('"')):
            raise SchemaError(f"{at}: a {f.type} default is a quoted text")
    elif f.type in ("float", "double"):
        try:
            finite = math.isfinite(float(f.default))
        except ValueError:
            finite = False
        if not finite:
            raise SchemaError(f"{at}: a {f.type} default is a finite number")
    else:
        try:
            v = int(f.default, 0)
        except ValueError as e:
            raise SchemaError(f"{at}: bad integer default {f.default}") from e
        bits = 64 if "64" in f.type else 32
        signed = not f.type.startswith(("uint", "fixed"))
        lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        if not lo <= v <= hi:
            raise SchemaError(f"{at}: default {f.default} does not fit {f.type}")


def _check_acyclic(schema):
    # Values hold nested messages directly, so a message cannot contain itself.
    state = {}

    def visit(m, path):
        state[m.name] = 1
        for c in m.children():
            if state.get(c.name) == 1:
                cycle = " -> ".join(path[path.index(c.name):] + [c.name])
                raise SchemaError(f"{schema.path}:{c.line}: recursive messages are not supported: {cycle}")
            if c.name not in state:
                visit(c, path + [c.name])
        state[m.name] = 2

    for m in schema.messages.values():
        if m.name not in state:
            visit(m, [m.name])


def definition_order(schema):
    """Messages so that every message comes after the messages its fields hold."""
    done, out = set(), []

    def visit(m):
        if m.name in done:
            return
        done.add(m.name)
        for c in m.children():
            visit(c)
        out.append(m)

    for m in schema.messages.values():
        visit(m)
    return out


def roots(schema):
    """Messages that no other message holds, in schema order."""
    held = {c.name for m in schema.messages.values() for c in m.children()}
    return [m for m in schema.messages.values() if m.name not in held]


def boxed_messages(schema, pattern):
    """The messages kept out of the main header.

    Each message that a root message holds and whose name matches pattern (a regular expression
    that must match the whole name) is a boxed service: the root holds it on the heap, so that the
    main header only declares it. Every message reachable from the roots only through boxed services
    is boxed as well. Marks the fields that hold a boxed message from outside, and returns (boxed
    services, boxed messages) as sets of names; both are empty when pattern is empty.
    """
    if not pattern:
        return set(), set()
    services = {c.name for r in roots(schema) for c in r.children() if re.fullmatch(pattern, c.name)}
    main = set()

    def visit(m):
        if m.name in main or m.name in services:
            return
        main.add(m.name)
        for c in m.children():
            visit(c)

    for r in roots(schema):
        visit(r)
    boxed = set(schema.messages) - main
    for m in schema.messages.values():
        for f in m.fields:
            f.boxed = m.name in main and f.is_message and f.message.name in boxed
    return services, boxed


def claims(schema):
    """The messages in the order of the services that first reach them.

    Each message-typed field of a root message (one that no other message holds) claims every
    message reachable from it that no earlier field claimed; roots and the rest form the claim
    "common", listed first. Returns a list of (name, [messages]) in a stable order.
    """
    top = roots(schema)
    taken, out = set(), []

    def collect(m, acc):
        if m.name in taken:
            return
        taken.add(m.name)
        acc.append(m)
        for c in m.children():
            collect(c, acc)

    for r in top:
        taken.add(r.name)
    for r in top:
        for c in r.children():
            acc = []
            collect(c, acc)
            if acc:
                out.append((c.name, acc))
    common = top + [m for m in schema.messages.values() if m.name not in taken]
    if common:
        out.insert(0, ("common", common))
    return out


def groups(schema, max_fields):
    """Splits the claims into groups for separate source files: a claim whose messages hold more
    than max_fields fields together (a message without fields counts as one) is cut into parts
    named <claim>, <claim>_2, ... Returns a list of (group name, [messages]) in a stable order.
    """
    out = []
    for name, members in claims(schema):
        parts, weight = [[]], 0
        for m in members:
            w = max(1, len(m.fields))
            if parts[-1] and weight + w > max_fields:
                parts.append([])
                weight = 0
            parts[-1].append(m)
            weight += w
        out += [(name if i == 0 else f"{name}_{i + 1}", part) for i, part in enumerate(parts)]
    return out
