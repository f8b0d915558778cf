"""Reads the entity and type declarations of an EXPRESS schema.

Only what the generated tables need is read: for each ENTITY its name, supertype, abstractness
and explicit attributes in declaration order; for each TYPE its underlying type, enumeration or
select list. Functions, rules, WHERE clauses and derived or inverse attributes are skipped.
"""

import re
from dataclasses import dataclass, field

_COMMENT_BLOCK = re.compile(r"\(\*.*?\*\)", re.S)
_COMMENT_LINE = re.compile(r"--[^\n]*")
_ENTITY = re.compile(r"^ENTITY\s+(\w+)(.*?)^END_ENTITY\s*;", re.S | re.M)
_TYPE = re.compile(r"^TYPE\s+(\w+)\s*=(.*?)^END_TYPE\s*;", re.S | re.M)
_SCHEMA = re.compile(r"^SCHEMA\s+(\w+)\s*;", re.M)
_SUBTYPE = re.compile(r"\bSUBTYPE\s+OF\s*\(\s*(\w+)\s*\)")
_SECTION = re.compile(r"^\s*(DERIVE|INVERSE|UNIQUE|WHERE)\b", re.M)
_AGGREGATE = re.compile(
    r"^(LIST|SET|BAG|ARRAY)\s*(\[[^\]]*\])?\s*OF\s+(?:UNIQUE\s+)?(?:OPTIONAL\s+)?(.*)$", re.S)
_SIMPLE = {"REAL", "NUMBER", "INTEGER", "STRING", "BOOLEAN", "LOGICAL", "BINARY"}


class SchemaError(Exception):
    pass


@dataclass
class Attribute:
    name: str
    optional: bool
    type_text: str


@dataclass
class Entity:
    name: str
    parent: str | None
    abstract: bool
    attributes: list[Attribute] = field(default_factory=list)


@dataclass
class DefinedType:
    name: str
    kind: str  # "alias", "enum" or "select"
    underlying: str = ""
    members: list[str] = field(default_factory=list)
    values: list[str] = field(default_factory=list)  # enumeration items, in declaration order


@dataclass
class Schema:
    name: str
    entities: dict[str, Entity]
    types: dict[str, DefinedType]


def _squash(text: str) -> str:
    return " ".join(text.split())


def parse(text: str) -> Schema:
    text = _COMMENT_LINE.sub("", _COMMENT_BLOCK.sub("", text))
    schema_match = _SCHEMA.search(text)
    if not schema_match:
        raise SchemaError("no SCHEMA declaration")
    entities: dict[str, Entity] = {}
    for match in _ENTITY.finditer(text):
        name, rest = match.group(1), match.group(2)
        head, sep, body = rest.partition(";")
        if not sep:
            raise SchemaError(f"entity {name}: no end of header")
        sub = _SUBTYPE.search(head)
        entity = Entity(name, sub.group(1) if sub else None, re.search(r"\bABSTRACT\b", head) is not None)
        section = _SECTION.search(body)
        explicit = body[: section.start()] if section else body
        for statement in explicit.split(";"):
            statement = _squash(statement)
            if not statement:
                continue
            attr_name, colon, type_text = statement.partition(":")
            attr_name = attr_name.strip()
            if not colon or not re.fullmatch(r"\w+", attr_name):
                raise SchemaError(f"entity {name}: cannot read attribute '{statement}'")
            type_text = type_text.strip()
            optional = type_text.startswith("OPTIONAL ")
            if optional:
                type_text = type_text[len("OPTIONAL "):].strip()
            entity.attributes.append(Attribute(attr_name, optional, type_text))
        if name in entities:
            raise SchemaError(f"entity {name} declared twice")
        entities[name] = entity
    types: dict[str, DefinedType] = {}
    for match in _TYPE.finditer(text):
        name = match.group(1)
        underlying = _squash(match.group(2).split(";")[0])
        if underlying.startswith("ENUMERATION"):
            inner = underlying[underlying.index("(") + 1: underlying.rindex(")")]
            values = [v.strip() for v in inner.split(",") if v.strip()]
            types[name] = DefinedType(name, "enum", values=values)
        elif underlying.startswith("SELECT"):
            inner = underlying[underlying.index("(") + 1: underlying.rindex(")")]
            members = [m.strip() for m in inner.split(",") if m.strip()]
            types[name] = DefinedType(name, "select", members=members)
        else:
            types[name] = DefinedType(name, "alias", underlying=underlying)
    return Schema(schema_match.group(1), entities, types)


# Value kinds of the attribute flag byte (bits 0-3), the aggregate bit and the optional bit.
ENTITY_REF, ENTITY_REF_LIST, LIST, REAL, INTEGER, STRING, ENUM, BOOLEAN, BINARY, VALUE_SELECT = range(10)
AGGREGATE_BIT = 0x10
OPTIONAL_BIT = 0x20


class FlagDeriver:
    """Computes attribute flag bytes against one schema's declarations."""

    def __init__(self, schema: Schema):
        self.schema = schema

    def _resolve(self, type_text: str) -> tuple[str, object]:
        """Follows defined types down to an aggregate, simple type, entity, enum or select."""
        seen = set()
        while True:
            type_text = type_text.strip()
            agg = _AGGREGATE.match(type_text)
            if agg:
                return "aggregate", agg.group(3).strip()
            word = re.match(r"\w+", type_text)
            if not word:
                raise SchemaError(f"cannot read type '{type_text}'")
            word = word.group(0)
            if word in _SIMPLE:
                return "simple", word
            if word in self.schema.entities:
                return "entity", word
            declared = self.schema.types.get(word)
            if declared is None:
                raise SchemaError(f"unknown type '{word}'")
            if declared.kind == "enum":
                return "enum", word
            if declared.kind == "select":
                return "select", word
            if word in seen:
                raise SchemaError(f"defined type cycle at '{word}'")
            seen.add(word)
            type_text = declared.underlying

    def _select_leaves(self, name: str, out: list[tuple[str, object]], seen: set[str]) -> None:
        if name in seen:
            return
        seen.add(name)
        for member in self.schema.types[name].members:
            kind, value = self._resolve(member)
            if kind == "select":
                self._select_leaves(value, out, seen)
            else:
                out.append((kind, value))

    def _entity_valued(self, kind: str, value: object) -> bool:
        if kind == "entity":
            return True
        if kind == "select":
            leaves: list[tuple[str, object]] = []
            self._select_leaves(value, leaves, set())
            return all(k == "entity" for k, _ in leaves)
        return False

    def flag(self, attribute: Attribute) -> int:
        kind, value = self._resolve(attribute.type_text)
        if kind == "aggregate":
            element_kind, element = self._resolve(value)
            code = ENTITY_REF_LIST if self._entity_valued(element_kind, element) else LIST
            code |= AGGREGATE_BIT
        elif self._entity_valued(kind, value):
            code = ENTITY_REF
        elif kind == "simple":
            code = {"REAL": REAL, "NUMBER": REAL, "INTEGER": INTEGER, "STRING": STRING,
                    "BOOLEAN": BOOLEAN, "LOGICAL": BOOLEAN, "BINARY": BINARY}[value]
        elif kind == "enum":
            code = ENUM
        else:
            leaves: list[tuple[str, object]] = []
            self._select_leaves(value, leaves, set())
            code = VALUE_SELECT
            if any(k == "aggregate" for k, _ in leaves):
                code |= AGGREGATE_BIT
        if attribute.optional:
            code |= OPTIONAL_BIT
        return code
