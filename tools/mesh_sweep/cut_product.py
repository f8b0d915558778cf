#!/usr/bin/env python3
"""Cuts a model down to a few of its products, for a fixture that shows one fault.

    cut_product.py IN.ifc OUT.ifc ID [ID ...]

Keeps the header, the project (so the units stay), each product named by express id, the
voids relations of those products with their openings, the decompositions of a named product
into named parts (their lists cut to those parts), and every record any kept record refers to,
transitively. The records keep their ids and their text.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mesh_sweep  # noqa: E402


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, target, wanted = sys.argv[1], sys.argv[2], {int(x) for x in sys.argv[3:]}
    with open(source, "rb") as f:
        data = f.read()
    kinds, args = {}, {}
    for ident, kind, attributes in mesh_sweep.records(data):
        kinds[ident], args[ident] = kind, attributes
    roots = set(wanted)
    # A decomposition keeps only the wanted parts of its list.
    for ident, kind in kinds.items():
        if kind != "IFCRELAGGREGATES":
            continue
        a = mesh_sweep.split_top(args[ident])
        if len(a) < 6 or mesh_sweep.ref(a[4]) not in wanted:
            continue
        parts = [r for r in mesh_sweep.refs(a[5]) if r in wanted]
        if parts:
            a[5] = b"(" + b",".join(b"#%d" % r for r in parts) + b")"
            args[ident] = b",".join(a)
            roots.add(ident)
    for ident, kind in kinds.items():
        if kind == "IFCPROJECT":
            roots.add(ident)
        if kind == "IFCRELVOIDSELEMENT":
            a = mesh_sweep.split_top(args[ident])
            if len(a) >= 6 and mesh_sweep.ref(a[4]) in wanted:
                roots.add(ident)
    keep, stack = set(), list(roots)
    while stack:
        ident = stack.pop()
        if ident in keep or ident not in kinds:
            continue
        keep.add(ident)
        stack.extend(mesh_sweep.refs(args[ident]))
    header_end = data.find(b"DATA;")
    with open(target, "wb") as out:
        out.write(data[:header_end + 5] + b"\n")
        for ident in sorted(keep):
            out.write(b"#%d=%s(%s);\n" % (ident, kinds[ident].encode(), args[ident]))
        out.write(b"ENDSEC;\nEND-ISO-10303-21;\n")
    print("records: %d" % len(keep))
    return 0


if __name__ == "__main__":
    sys.exit(main())
