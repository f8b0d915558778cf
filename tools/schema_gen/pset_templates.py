"""Reads the published property-set and quantity-set template files (one XML definition per
set: PropertySetDef or QtoSetDef) from a folder, one subfolder per schema (IFC2X3, IFC4,
IFC4X3), into the records of the front end's template table, and answers lookups by set name
and by applicable entity over a packed table.

The files are trusted input from a folder the developer names; nothing in them is fetched.
"""

import json
import os
import xml.etree.ElementTree as ET

SCHEMA_LABELS = ("IFC2X3", "IFC4", "IFC4X3")

# Quantity kinds of the template files and the measure each one holds.
QTO_MEASURES = {
    "Q_LENGTH": "IfcLengthMeasure",
    "Q_AREA": "IfcAreaMeasure",
    "Q_VOLUME": "IfcVolumeMeasure",
    "Q_COUNT": "IfcCountMeasure",
    "Q_WEIGHT": "IfcMassMeasure",
    "Q_TIME": "IfcTimeMeasure",
    "Q_NUMBER": "IfcNumericMeasure",
}


class TemplateError(Exception):
    pass


def _local(tag: str) -> str:
    return tag.rsplit("}", 1)[-1]


def _child(node, name):
    for c in node:
        if _local(c.tag) == name:
            return c
    return None


def _children(node, name):
    return [c for c in node if _local(c.tag) == name] if node is not None else []


def _text(node, name) -> str:
    c = _child(node, name) if node is not None else None
    return (c.text or "").strip() if c is not None else ""


def _entities(root) -> list[str]:
    """Applicable classes without their predefined-type suffix ("IfcWall/SHEAR" is IfcWall)."""
    out = []
    for c in _children(_child(root, "ApplicableClasses"), "ClassName"):
        name = (c.text or "").strip().split("/", 1)[0]
        if name and name not in out:
            out.append(name)
    return out


def _property(node) -> dict:
    record = {"name": _text(node, "Name"), "kind": "PropertySingleValue"}
    ptype = _child(node, "PropertyType")
    shape = next(iter(ptype), None) if ptype is not None else None
    if shape is None:
        return record
    kind = _local(shape.tag)
    record["kind"] = kind[4:] if kind.startswith("Type") else kind
    enum = _child(shape, "EnumList")
    if enum is not None:
        record["enumeration"] = [(i.text or "").strip() for i in _children(enum, "EnumItem")]
        return record
    data = None
    for c in shape.iter():
        if _local(c.tag) in ("DataType", "DefiningValue", "DefinedValue") and c.get("type"):
            data = c.get("type")
            break
    if data:
        record["dataType"] = data
    return record


def read_file(path: str) -> dict:
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as error:
        raise TemplateError(f"{path}: {error}") from error
    kind = _local(root.tag)
    name = _text(root, "Name")
    if kind not in ("PropertySetDef", "QtoSetDef") or not name:
        raise TemplateError(f"{path}: not a property-set or quantity-set definition")
    if kind == "PropertySetDef":
        properties = [_property(p) for p in _children(_child(root, "PropertyDefs"), "PropertyDef")]
    else:
        properties = []
        for q in _children(_child(root, "QtoDefs"), "QtoDef"):
            qkind = _text(q, "QtoType")
            record = {"name": _text(q, "Name"), "kind": qkind}
            if qkind in QTO_MEASURES:
                record["dataType"] = QTO_MEASURES[qkind]
            properties.append(record)
    return {"name": name, "applicableEntities": _entities(root),
            "properties": [p for p in properties if p["name"]]}


def read_folder(folder: str) -> dict[str, list[dict]]:
    """Schema label to its templates sorted by name; a missing subfolder gives none."""
    out = {}
    for label in SCHEMA_LABELS:
        sub = os.path.join(folder, label)
        files = sorted(f for f in os.listdir(sub) if f.lower().endswith(".xml")) if os.path.isdir(sub) else []
        records = [read_file(os.path.join(sub, f)) for f in files]
        out[label] = sorted(records, key=lambda r: r["name"])
    return out


# ----- lookups over a packed table, as the front end decodes it ------------------------------

def decode(text: str):
    table = json.loads(text)
    strings, keys = table["s"], table["k"]

    def value(v):
        if isinstance(v, int):
            if v >= 0:
                return strings[v]
            return {-1: True, -2: False, -3: None}.get(v, None)
        head, rest = v[0], v[1:]
        if head == -1:
            return rest[0]
        if head == 0:
            return [value(x) for x in rest]
        return {strings[k]: value(x) for k, x in zip(keys[head - 1], rest)}

    return value(table["v"])


def by_name(templates: list[dict], name: str):
    """The template of that set name, or None ("no template")."""
    return next((t for t in templates if t["name"] == name), None)


def for_entity(templates: list[dict], entity: str) -> list[dict]:
    """The templates that apply to an entity (compared without case)."""
    want = entity.lower()
    return [t for t in templates if any(e.lower() == want for e in t["applicableEntities"])]
