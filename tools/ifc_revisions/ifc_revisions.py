#!/usr/bin/env python3
"""Writes a revision of IfcOpenHouse_IFC4.ifc with known changes, for model comparison tests.

The revision differs from the original in exactly four elements:
  - the South wall is moved 500 mm outwards (its placement only; data unchanged),
  - the North wall is renamed,
  - the door #2441 is deleted (with the relationships that only held it),
  - the East wall carries a new GlobalId (same data and geometry).

  ifc_revisions.py --source IfcOpenHouse_IFC4.ifc --out DIR

writes DIR/IfcOpenHouse_IFC4_revision.ifc and DIR/changes.json (the GlobalIds of the changed
elements). The output is a pure function of the source file: running it twice gives the same bytes.
"""

import argparse
import json
import os
import re
import sys

SOUTH_WALL = 40
NORTH_WALL = 221
EAST_WALL = 268
DOOR = 2441
MOVE_MM = (0.0, -500.0, 0.0)
NEW_NORTH_NAME = "North wall (revised)"
NEW_EAST_GLOBAL_ID = "1EastWallReIdentifiedX"

RECORD = re.compile(r"^#(\d+)\s*=\s*([A-Z0-9_]+)\s*\((.*)\)\s*;\s*$", re.S)


def split_top(text):
    """Top-level comma-separated attributes of a record body (strings and lists kept whole)."""
    out, depth, start, i, n = [], 0, 0, 0, len(text)
    while i < n:
        c = text[i]
        if c == "'":
            i += 1
            while i < n:
                if text[i] == "'":
                    if i + 1 < n and text[i + 1] == "'":
                        i += 2
                        continue
                    break
                i += 1
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            out.append(text[start:i])
            start = i + 1
        i += 1
    out.append(text[start:])
    return out


def read_records(text):
    """(header, records as {id: [keyword, attrs]}, record order, footer)."""
    head, _, rest = text.partition("DATA;")
    body, _, tail = rest.partition("ENDSEC;")
    records, order = {}, []
    for line in body.split(";"):
        line = line.strip()
        if not line:
            continue
        m = RECORD.match(line + ";")
        if not m:
            raise ValueError(f"unreadable record: {line[:80]}")
        rid = int(m.group(1))
        records[rid] = [m.group(2), split_top(m.group(3))]
        order.append(rid)
    return head + "DATA;\n", records, order, "ENDSEC;" + tail


def write_records(head, records, order, footer):
    lines = [f"#{rid}={records[rid][0]}({','.join(records[rid][1])});" for rid in order if rid in records]
    return head + "\n".join(lines) + "\n" + footer


def delete_element(records, order, rid):
    """Deletes a record and takes it out of every relationship; a relationship left empty goes."""
    ref = re.compile(rf"#{rid}(?!\d)")
    del records[rid]
    for other in list(order):
        if other not in records:
            continue
        keyword, attrs = records[other]
        if not keyword.startswith("IFCREL") or not any(ref.search(a) for a in attrs):
            continue
        gone = False
        for i, a in enumerate(attrs):
            if not ref.search(a):
                continue
            a = a.strip()
            if a.startswith("("):
                items = [x for x in split_top(a[1:-1]) if not ref.fullmatch(x.strip())]
                if items:
                    attrs[i] = "(" + ",".join(items) + ")"
                else:
                    gone = True
            else:
                gone = True
        if gone:
            del records[other]


def revise(text):
    head, records, order, footer = read_records(text)
    gid = lambda rid: records[rid][1][0].strip("'")
    changes = {
        "southWall": gid(SOUTH_WALL),
        "northWall": gid(NORTH_WALL),
        "door": gid(DOOR),
        "eastWall": {"base": gid(EAST_WALL), "revision": NEW_EAST_GLOBAL_ID},
        "moveMm": list(MOVE_MM),
        "northWallName": NEW_NORTH_NAME,
    }
    # Move: the wall's local placement gets its own, shifted origin (openings placed relative to
    # the wall move with it).
    placement = int(records[SOUTH_WALL][1][5].strip().lstrip("#"))
    rel_to, axis = records[placement][1]
    axis_id = int(axis.strip().lstrip("#"))
    point_id = int(records[axis_id][1][0].strip().lstrip("#"))
    coords = [float(v) for v in records[point_id][1][0].strip("()").split(",")]
    moved = [c + d for c, d in zip(coords, MOVE_MM)]
    next_id = max(records) + 1
    new_point, new_axis = next_id, next_id + 1
    records[new_point] = ["IFCCARTESIANPOINT", ["(" + ",".join(f"{v:.1f}" for v in moved) + ")"]]
    records[new_axis] = ["IFCAXIS2PLACEMENT3D", [f"#{new_point}"] + records[axis_id][1][1:]]
    order += [new_point, new_axis]
    records[placement][1] = [rel_to, f"#{new_axis}"]
    # Rename.
    records[NORTH_WALL][1][2] = "'" + NEW_NORTH_NAME.replace("'", "''") + "'"
    # Re-identify.
    records[EAST_WALL][1][0] = f"'{NEW_EAST_GLOBAL_ID}'"
    # Delete.
    delete_element(records, order, DOOR)
    return write_records(head, records, order, footer), changes


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "..", "shared", "ifc", "real-models", "IfcOpenHouse_IFC4.ifc")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=default)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    with open(args.source, "r", encoding="latin-1", newline="") as f:
        text = f.read()
    revised, changes = revise(text)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "IfcOpenHouse_IFC4_revision.ifc"), "w", encoding="latin-1", newline="") as f:
        f.write(revised)
    with open(os.path.join(args.out, "changes.json"), "w", encoding="utf-8") as f:
        json.dump(changes, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
