#!/usr/bin/env python3
"""Runs `tessik-bench mesh` over every model of a folder tree and says which runs went wrong.

    mesh_sweep.py [--bench PATH] [--jobs 3] [--threads 4] [--timeout 60] [--out DIR] [ROOT ...]

ROOT defaults to ../shared/ifc from the repository. Every .ifc file is meshed as it is; every
.ifczip archive has its first .ifc member unpacked into the output folder first. Each run has
the leak checker on and a timeout. For each file the table gives the exit status (`timeout` when
the run was stopped, `asan`/`lsan`/`ubsan` when a sanitizer reported), the wall seconds, the
products meshed, and the products that have a body representation in the file yet are neither
in the elements file nor in the diagnostics' unmeshed list (`silent`): those are lost without a
word (`-` when the run wrote no elements file). The file `silent.txt` in the output folder
names them; every run's outputs stay there.

The body products are found by a small reader of the exchange structure here, independent of
the engine: a product is an entity whose seventh attribute names an IfcProductDefinitionShape
one of whose representations is an IfcShapeRepresentation identified as "Body" (or typed as a
solid, surface or mapped representation when it has no identifier).

Exit status 0 when every run ended cleanly and nothing was lost silently, else 1.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time
import zipfile

BODY_TYPES = {
    "CSG", "Body", "Brep", "Clipping", "Surface3D", "SweptSolid", "SolidModel",
    "Tessellation", "SurfaceModel", "AdvancedBrep", "AdvancedSweptSolid", "MappedRepresentation",
}
RECORD = re.compile(rb"#(\d+)\s*=\s*([A-Za-z0-9_]+)\s*\(")


def string_end(data, i):
    """The index of the quote that closes the string opening at `i` ('' is a quote inside)."""
    k, n = i + 1, len(data)
    while k < n:
        if data[k] == 0x27:
            if k + 1 < n and data[k + 1] == 0x27:
                k += 2
                continue
            return k
        k += 1
    return n


def records(data):
    """Yields (id, TYPE, attribute text) for every simple instance of the DATA section.

    Walks the bytes once, skipping strings ('' escapes a quote) and comments, so a ';' inside
    either does not end a record."""
    start = data.find(b"DATA;")
    if start < 0:
        return
    i, n = start + 5, len(data)
    while i < n:
        m = RECORD.search(data, i)
        if not m:
            return
        j = m.end()
        depth = 1
        while j < n and depth > 0:
            c = data[j]
            if c == 0x27:  # '
                j = string_end(data, j)
            elif c == 0x2F and j + 1 < n and data[j + 1] == 0x2A:  # /*
                end = data.find(b"*/", j + 2)
                j = n if end < 0 else end + 1
            elif c == 0x28:
                depth += 1
            elif c == 0x29:
                depth -= 1
            j += 1
        yield int(m.group(1)), m.group(2).upper().decode("ascii", "replace"), data[m.end():j - 1]
        i = j


def split_top(args):
    """The top-level attributes of an attribute list, as byte strings."""
    out, depth, cur, i, n = [], 0, bytearray(), 0, len(args)
    while i < n:
        c = args[i]
        if c == 0x27:
            k = string_end(args, i)
            cur += args[i:k + 1]
            i = k + 1
            continue
        if c == 0x28:
            depth += 1
        elif c == 0x29:
            depth -= 1
        if c == 0x2C and depth == 0:
            out.append(bytes(cur).strip())
            cur = bytearray()
        else:
            cur.append(c)
        i += 1
    out.append(bytes(cur).strip())
    return out


def ref(text):
    m = re.fullmatch(rb"#(\d+)", text)
    return int(m.group(1)) if m else None


def refs(text):
    return [int(x) for x in re.findall(rb"#(\d+)", text)]


def string(text):
    if len(text) >= 2 and text[:1] == b"'" and text[-1:] == b"'":
        return text[1:-1].replace(b"''", b"'").decode("utf-8", "replace")
    return None


def body_products(data):
    """{express id: (type, GlobalId)} of the products with a body representation."""
    kinds, attrs = {}, {}
    for ident, kind, args in records(data):
        kinds[ident] = kind
        attrs[ident] = args

    def is_body(rep):
        if kinds.get(rep) != "IFCSHAPEREPRESENTATION":
            return False
        a = split_top(attrs[rep])
        if len(a) < 4:
            return False
        ident = string(a[1])
        if ident is not None:
            return ident.lower() == "body"
        kind = string(a[2])
        return kind in BODY_TYPES

    bodies = {}
    for ident, kind in kinds.items():
        if kind.endswith("TYPE"):
            continue
        a = split_top(attrs[ident])
        if len(a) < 7:
            continue
        shape = ref(a[6])
        if shape is None or kinds.get(shape) != "IFCPRODUCTDEFINITIONSHAPE":
            continue
        s = split_top(attrs[shape])
        if len(s) < 3 or not any(is_body(r) for r in refs(s[2])):
            continue
        bodies[ident] = (kind, string(a[0]))
    return bodies


def unpack(archive, out_dir):
    with zipfile.ZipFile(archive) as z:
        names = [n for n in z.namelist() if n.lower().endswith(".ifc")]
        if not names:
            return None
        target = os.path.join(out_dir, os.path.basename(archive) + ".ifc")
        with open(target, "wb") as f:
            f.write(z.read(names[0]))
        return target


def sanitizer_fault(stderr):
    if "LeakSanitizer" in stderr:
        return "lsan"
    if "AddressSanitizer" in stderr:
        return "asan"
    if "runtime error:" in stderr:
        return "ubsan"
    return None


def sweep_one(path, args, out_dir):
    stem = os.path.join(out_dir, re.sub(r"[^A-Za-z0-9_.-]", "_", os.path.relpath(path, "/")))
    model = path
    if path.lower().endswith(".ifczip"):
        model = unpack(path, out_dir)
        if model is None:
            return {"file": path, "status": "no ifc in archive", "seconds": 0, "meshed": 0,
                    "body": 0, "silent": []}
    elements, diagnostics = stem + ".elements.json", stem + ".diagnostics.json"
    for stale in (elements, diagnostics):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    command = ["timeout", str(args.timeout), args.bench, "mesh", model, "--threads",
               str(args.threads), "--elements-json", elements, "--diagnostics-json", diagnostics]
    begin = time.monotonic()
    run = subprocess.run(command, env=env, capture_output=True, text=True, errors="replace")
    seconds = time.monotonic() - begin
    with open(stem + ".stderr", "w") as f:
        f.write(run.stderr)
    with open(stem + ".stdout", "w") as f:
        f.write(run.stdout)
    status = str(run.returncode)
    if run.returncode == 124:
        status = "timeout"
    elif sanitizer_fault(run.stderr):
        status = sanitizer_fault(run.stderr)
    with open(model, "rb") as f:
        bodies = body_products(f.read())
    meshed, explained = set(), set()
    if os.path.exists(elements):
        with open(elements) as f:
            meshed = set(json.load(f)["elements"].keys())
    if os.path.exists(diagnostics):
        with open(diagnostics) as f:
            d = json.load(f)
        for p in d.get("unmeshedProducts", []):
            explained.add(p["expressId"])
            if p.get("GlobalId"):
                explained.add(p["GlobalId"])
    # A run that wrote no elements file (stopped, crashed) says nothing about what it would lose.
    silent = [] if os.path.exists(elements) else None
    for ident, (kind, gid) in sorted(bodies.items()) if silent is not None else []:
        if gid in meshed or "#%d" % ident in meshed or ident in explained or gid in explained:
            continue
        silent.append("#%d %s %s" % (ident, kind, gid))
    return {"file": path, "status": status, "seconds": seconds, "meshed": len(meshed),
            "body": len(bodies), "silent": silent}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("roots", nargs="*", default=[os.path.join(repo, "..", "shared", "ifc")])
    parser.add_argument("--bench", default=os.path.join(repo, "build/test/engine/core/tessik-bench"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--timeout", type=int, default=60)
    parser.add_argument("--out", default="/tmp/mesh_sweep")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    files = []
    for root in args.roots:
        if os.path.isfile(root):
            files.append(root)
            continue
        for folder, _, names in os.walk(root):
            for name in names:
                if name.lower().endswith((".ifc", ".ifczip")):
                    files.append(os.path.join(folder, name))
    files.sort()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda p: sweep_one(p, args, args.out), files))
    width = max([len(os.path.basename(r["file"])) for r in results] + [4])
    print("%-*s %8s %8s %7s %7s %7s" % (width, "file", "status", "seconds", "body", "meshed",
                                        "silent"))
    bad = 0
    with open(os.path.join(args.out, "silent.txt"), "w") as lost:
        for r in results:
            silent = "-" if r["silent"] is None else str(len(r["silent"]))
            print("%-*s %8s %8.1f %7d %7d %7s" % (width, os.path.basename(r["file"]), r["status"],
                                                  r["seconds"], r["body"], r["meshed"], silent))
            if r["status"] not in ("0",) or r["silent"]:
                bad += 1
            for s in r["silent"] or []:
                lost.write("%s: %s\n" % (r["file"], s))
    print("files: %d" % len(results))
    print("clean: %d" % (len(results) - bad))
    print("faulty: %d" % bad)
    print("seconds_max: %.1f" % max([r["seconds"] for r in results] + [0]))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
