#!/usr/bin/env python3
"""Builds the front end's EPSG index and extents from the PROJ database.

Reads proj.db (Debian proj-data) with sqlite3 and asks `projinfo` (Debian proj-bin) for each
CRS's PROJ string. Writes two JSON files next to the CRS code of the front end:

  epsg_index.json    {version, fields, entries: [[code, name, kind, area, scope, datum,
                      projection, unit, deprecated, aliases, proj4], ...]}
  epsg_extents.json  {version, units: [[name, metres or null]], boxes: [[w, s, e, n]],
                      rows: {code: [unit index, [box indices], horizontal code, vertical code]}}

Usage: epsg_index.py [--db /usr/share/proj/proj.db] [--out web/src/data/crs] [--jobs 2]
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

KINDS = {
    "projected": "Projected",
    "geographic 2D": "Geographic",
    "geographic 3D": "Geographic",
    "geocentric": "Geocentric",
    "vertical": "Vertical",
    "compound": "Compound",
}
# Kinds a PROJ string is asked for; vertical and geocentric CRSs never place a model on a map.
WITH_PROJ = {"Projected", "Geographic", "Compound"}


def proj_string(code):
    # The code comes from the database as an integer; it is passed as one argument, no shell.
    try:
        out = subprocess.run(
            ["projinfo", "-o", "PROJ", "-q", f"EPSG:{int(code)}"],
            capture_output=True, text=True, timeout=30, check=False,
        )
    except (OSError, subprocess.TimeoutExpired):
        return ""
    text = out.stdout.strip().splitlines()
    line = text[0].strip() if text else ""
    if out.returncode != 0 or not line.startswith("+"):
        return ""
    return line.replace(" +type=crs", "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="/usr/share/proj/proj.db")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "../../web/src/data/crs"))
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()

    db = sqlite3.connect(f"file:{args.db}?mode=ro", uri=True)
    meta = dict(db.execute("select key, value from metadata"))
    version = meta.get("EPSG.VERSION", "").lstrip("v")
    proj_version = meta.get("PROJ.VERSION", "")

    crs = {}
    for code, name, kind, dep in db.execute(
        "select code, name, type, deprecated from crs_view where auth_name = 'EPSG'"
    ):
        if kind in KINDS:
            crs[int(code)] = {"name": name, "kind": KINDS[kind], "deprecated": int(dep)}

    def first_unit(cs_code):
        row = db.execute(
            "select u.name, u.type, u.conv_factor from axis a join unit_of_measure u "
            "on u.auth_name = a.uom_auth_name and u.code = a.uom_code "
            "where a.coordinate_system_auth_name = 'EPSG' and a.coordinate_system_code = ? "
            "order by a.coordinate_system_order limit 1", (cs_code,)).fetchone()
        return row

    datums = {int(c): n for c, n in db.execute(
        "select code, name from geodetic_datum where auth_name = 'EPSG'")}
    vdatums = {int(c): n for c, n in db.execute(
        "select code, name from vertical_datum where auth_name = 'EPSG'")}

    geodetic = {}
    for code, cs, dcode in db.execute(
        "select code, coordinate_system_code, datum_code from geodetic_crs where auth_name = 'EPSG'"
    ):
        geodetic[int(code)] = (cs, datums.get(int(dcode), ""))
    extra = {}
    for code, cs, dcode in db.execute(
        "select code, coordinate_system_code, datum_code from vertical_crs where auth_name = 'EPSG'"
    ):
        extra[int(code)] = {"cs": cs, "datum": vdatums.get(int(dcode), "")}
    for code, (cs, datum) in geodetic.items():
        extra[code] = {"cs": cs, "datum": datum}
    for code, cs, base, method in db.execute(
        "select p.code, p.coordinate_system_code, p.geodetic_crs_code, c.method_name "
        "from projected_crs p left join conversion c on c.auth_name = p.conversion_auth_name "
        "and c.code = p.conversion_code where p.auth_name = 'EPSG'"
    ):
        extra[int(code)] = {
            "cs": cs,
            "datum": geodetic.get(int(base), (None, ""))[1] if base is not None else "",
            "projection": method or "",
        }
    components = {}
    for code, h, v in db.execute(
        "select code, horiz_crs_code, vertical_crs_code from compound_crs where auth_name = 'EPSG'"
    ):
        components[int(code)] = (int(h), int(v))
        extra[int(code)] = {"datum": extra.get(int(h), {}).get("datum", "")}

    aliases = {}
    for table, code, alt in db.execute(
        "select table_name, code, alt_name from alias_name where auth_name = 'EPSG' and "
        "table_name in ('geodetic_crs', 'projected_crs', 'vertical_crs', 'compound_crs')"
    ):
        aliases.setdefault(int(code), [])
        if alt not in aliases[int(code)]:
            aliases[int(code)].append(alt)

    usages = {}
    for code, ename, w, s, e, n, scope in db.execute(
        "select u.object_code, x.name, x.west_lon, x.south_lat, x.east_lon, x.north_lat, sc.scope "
        "from usage u join extent x on x.auth_name = u.extent_auth_name and x.code = u.extent_code "
        "join scope sc on sc.auth_name = u.scope_auth_name and sc.code = u.scope_code "
        "where u.object_auth_name = 'EPSG' and u.object_table_name in "
        "('geodetic_crs', 'projected_crs', 'vertical_crs', 'compound_crs') order by u.rowid"
    ):
        usages.setdefault(int(code), []).append((ename, (w, s, e, n), scope))

    units = []
    unit_index = {}
    def unit_of(code):
        info = extra.get(code, {})
        if code in components:
            info = extra.get(components[code][0], {})
        cs = info.get("cs")
        row = first_unit(cs) if cs is not None else None
        if not row:
            return None, ""
        name, kind, factor = row
        key = (name, factor if kind == "length" else None)
        if key not in unit_index:
            unit_index[key] = len(units)
            units.append([name, key[1]])
        return unit_index[key], name

    codes = sorted(crs)
    todo = [c for c in codes if crs[c]["kind"] in WITH_PROJ]
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        projs = dict(zip(todo, pool.map(proj_string, todo)))

    boxes, box_index, rows, entries = [], {}, {}, []
    for code in codes:
        c = crs[code]
        info = extra.get(code, {})
        uidx, uname = unit_of(code)
        use = usages.get(code, [])
        bidx = []
        for _, box, _ in use:
            if box not in box_index:
                box_index[box] = len(boxes)
                boxes.append(list(box))
            if box_index[box] not in bidx:
                bidx.append(box_index[box])
        h, v = components.get(code, (None, None))
        rows[str(code)] = [uidx, bidx, h, v]
        entries.append([
            str(code), c["name"], c["kind"],
            use[0][0] if use else "", use[0][2] if use else "",
            info.get("datum", ""), info.get("projection", ""), uname,
            c["deprecated"], aliases.get(code, []), projs.get(code, ""),
        ])

    source = f"EPSG {version} from PROJ {proj_version} proj.db"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "epsg_index.json"), "w", encoding="utf-8") as f:
        json.dump({
            "version": version, "source": source,
            "fields": ["code", "name", "kind", "area", "scope", "datum", "projection", "unit",
                       "deprecated", "aliases", "proj4"],
            "entries": entries,
        }, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")
    with open(os.path.join(args.out, "epsg_extents.json"), "w", encoding="utf-8") as f:
        json.dump({"version": version, "source": source, "fetched": meta.get("EPSG.DATE", ""),
                   "units": units, "boxes": boxes, "rows": rows},
                  f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")
    kinds = {}
    for e in entries:
        kinds[e[2]] = kinds.get(e[2], 0) + 1
    empty = sum(1 for e in entries if not e[10])
    print(f"entries: {len(entries)}")
    for k in sorted(kinds):
        print(f"kind {k}: {kinds[k]}")
    print(f"without proj4: {empty}")
    print(f"boxes: {len(boxes)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
