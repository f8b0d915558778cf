#!/usr/bin/env python3
"""Writes the inputs that cost memory out of proportion to their size, and measures each.

    hostile_memory.py FOLDER [--bench PATH] [--threads 1 8] [--only NAME ...] [--timeout S]
                             [--write-only]

Writes into FOLDER (once; a file already there is kept):
  polyline-repeats   a profile polyline of 10 million references to the 4 corners of a square
  circle-points      a profile polyline through 10 million distinct points on a circle
  circle-point-list  the same circle as one coordinate list of an indexed poly curve
  long-name          a box product whose name is 50 MB long
  star-ring          a profile polyline through a star of 100,000 points
  placement-chain    a box product placed by a chain of 100,001 nested placements

then runs `BENCH mesh FILE --threads T` on each and prints one table line per run: wall time,
peak RSS, peak RSS per file MB, whether it kept within 4x the file plus 64 MB and 10 s, and the
outcome (meshed, or the commonest reason the product is unmeshed). The figures are also printed
as `name: value` lines (`<case>.<threads>t.peak_rss_mb: ...`).
"""

import argparse
import math
import os
import subprocess
import sys
import time

HEADER = """ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
FILE_NAME('hostile.ifc','2024-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#100=IFCPROJECT('0xScRe4drECQ4DMSqUjd6d',$,'hostile',$,$,$,$,(#201),#301);
#201=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.0E-5,#210,$);
#202=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#201,$,.MODEL_VIEW.,$);
#210=IFCAXIS2PLACEMENT3D(#901,$,$);
#301=IFCUNITASSIGNMENT((#311));
#311=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#500=IFCBUILDING('2FCZDorxHDT8NI01kdXi8P',$,'B',$,$,#511,$,$,.ELEMENT.,$,$,$);
#511=IFCLOCALPLACEMENT($,#512);
#512=IFCAXIS2PLACEMENT3D(#901,$,$);
#519=IFCRELAGGREGATES('2YBqaV_8L15eWJ9DA1sGmT',$,$,$,#100,(#500));
#901=IFCCARTESIANPOINT((0.,0.,0.));
#10000=IFCRELCONTAINEDINSPATIALSTRUCTURE('2TnxZkTXT08eDuMuhUUFNy',$,'M',$,(#1000),#500);
"""

FOOTER = "ENDSEC;\nEND-ISO-10303-21;\n"


def product(out, name="P-1", placement="#1001"):
    out.write("#1000=IFCBUILDINGELEMENTPROXY('1kTvXnbbzCWw8lcMd1dR4o',$,'%s',$,$,%s,#1010,$,$);\n"
              % (name, placement))
    out.write("#1001=IFCLOCALPLACEMENT(#511,#1002);\n")
    out.write("#1002=IFCAXIS2PLACEMENT3D(#1003,$,$);\n")
    out.write("#1003=IFCCARTESIANPOINT((1.,0.,0.));\n")
    out.write("#1010=IFCPRODUCTDEFINITIONSHAPE($,$,(#1020));\n")
    out.write("#1020=IFCSHAPEREPRESENTATION(#202,'Body','SweptSolid',(#1021));\n")
    out.write("#1021=IFCEXTRUDEDAREASOLID(#1022,$,#1034,2.);\n")
    out.write("#1034=IFCDIRECTION((0.,0.,1.));\n")


def write_chunks(out, items, chunk=100000):
    for start in range(0, len(items), chunk):
        out.write(",".join(items[start:start + chunk]))
        if start + chunk < len(items):
            out.write(",")


def polyline_through(out, points):
    """The profile #1022 over a polyline #1023 through IfcCartesianPoint records from #2000000."""
    out.write("#1022=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'p',#1023);\n")
    first = 2000000
    for start in range(0, len(points), 100000):
        out.write("".join("#%d=IFCCARTESIANPOINT((%.8f,%.8f));\n" % (first + i, x, y)
                          for i, (x, y) in enumerate(points[start:start + 100000], start)))
    out.write("#1023=IFCPOLYLINE((")
    refs = ["#%d" % (first + i) for i in range(len(points))] + ["#%d" % first]
    write_chunks(out, refs)
    out.write("));\n")


def polyline_repeats(out):
    product(out)
    out.write("#1022=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'p',#1023);\n")
    out.write("#1100=IFCCARTESIANPOINT((0.,0.));\n#1101=IFCCARTESIANPOINT((1.,0.));\n"
              "#1102=IFCCARTESIANPOINT((1.,1.));\n#1103=IFCCARTESIANPOINT((0.,1.));\n")
    out.write("#1023=IFCPOLYLINE((")
    corners = "#1100,#1101,#1102,#1103"
    block = ",".join([corners] * 25000)  # 100,000 references
    out.write(",".join([block] * 100))
    out.write("));\n")


def circle_points(out, n=10_000_000):
    product(out)
    step = 2 * math.pi / n
    # Written in slices so the writer never holds the whole list.
    out.write("#1022=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'p',#1023);\n")
    first = 2000000
    for start in range(0, n, 100000):
        out.write("".join("#%d=IFCCARTESIANPOINT((%.8f,%.8f));\n"
                          % (first + i, 1000 * math.cos(i * step), 1000 * math.sin(i * step))
                          for i in range(start, min(n, start + 100000))))
    out.write("#1023=IFCPOLYLINE((")
    for start in range(0, n, 100000):
        out.write(",".join("#%d" % (first + i) for i in range(start, min(n, start + 100000))))
        out.write(",")
    out.write("#%d));\n" % first)


def circle_point_list(out, n=10_000_000):
    product(out)
    step = 2 * math.pi / n
    out.write("#1022=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'p',#1023);\n")
    out.write("#1023=IFCINDEXEDPOLYCURVE(#1024,$,.F.);\n#1024=IFCCARTESIANPOINTLIST2D((")
    rows = ("(%.8f,%.8f)" % (1000 * math.cos(i * step), 1000 * math.sin(i * step))
            for i in range(n))
    for start in range(0, n, 100000):
        out.write(",".join(next(rows) for _ in range(min(100000, n - start))))
        if start + 100000 < n:
            out.write(",")
    out.write("),$);\n")


def box_profile(out):
    out.write("#1022=IFCRECTANGLEPROFILEDEF(.AREA.,'r',$,1.,1.);\n")


def long_name(out, size=50 * 1024 * 1024):
    product(out, name="N" * size)
    box_profile(out)


def star_ring(out, n=100_000):
    points = []
    for i in range(n):
        r = 10.0 if i % 2 == 0 else 4.0
        a = 2 * math.pi * i / n
        points.append((r * math.cos(a), r * math.sin(a)))
    product(out)
    polyline_through(out, points)


def placement_chain(out, n=100_001):
    product(out, placement="#%d" % (3000000 + n - 1))
    box_profile(out)
    out.write("#3000000=IFCLOCALPLACEMENT(#511,#1002);\n")
    out.write("".join("#%d=IFCLOCALPLACEMENT(#%d,#1002);\n" % (3000000 + i, 3000000 + i - 1)
                      for i in range(1, n)))


CASES = {
    "polyline-repeats": polyline_repeats,
    "circle-points": circle_points,
    "circle-point-list": circle_point_list,
    "long-name": long_name,
    "star-ring": star_ring,
    "placement-chain": placement_chain,
}


def write_case(folder, name):
    path = os.path.join(folder, name + ".ifc")
    if os.path.exists(path):
        return path
    partial = path + ".part"
    with open(partial, "w") as out:
        out.write(HEADER)
        CASES[name](out)
        out.write(FOOTER)
    os.replace(partial, path)
    return path


def run(bench, path, threads, timeout):
    start = time.monotonic()
    try:
        proc = subprocess.run([bench, "mesh", path, "--threads", str(threads)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"seconds": time.monotonic() - start, "outcome": "timed out after %g s" % timeout}
    figures = {"seconds": time.monotonic() - start}
    reasons = []
    for line in proc.stdout.splitlines():
        key, sep, value = line.partition(": ")
        if not sep:
            continue
        if key == "unmeshed_reason":
            reasons.append(value.split(" ", 1)[1] if " " in value else value)
            continue
        try:
            figures[key] = float(value)
        except ValueError:
            figures[key] = value
    if proc.returncode != 0 and "peak_rss_mb" not in figures:
        figures["outcome"] = "exit %d: %s" % (proc.returncode, proc.stderr.strip()[-120:])
    elif reasons:
        figures["outcome"] = "unmeshed: " + reasons[0]
    else:
        figures["outcome"] = "meshed %d triangles" % int(figures.get("triangles", 0))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--bench", default="build/release/engine/core/tessik-bench")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    parser.add_argument("--only", nargs="+", choices=sorted(CASES))
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--write-only", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    names = args.only or list(CASES)
    paths = {name: write_case(args.folder, name) for name in names}
    if args.write_only:
        return 0
    print("%-17s %3s %9s %10s %7s %6s  %s" % ("case", "thr", "seconds", "peak MB", "RSS/MB",
                                             "within", "outcome"))
    worst = True
    for name in names:
        file_mb = os.path.getsize(paths[name]) / (1024 * 1024)
        for threads in args.threads:
            f = run(args.bench, paths[name], threads, args.timeout)
            peak = f.get("peak_rss_mb", float("nan"))
            within = f["seconds"] < 10 and peak <= 4 * file_mb + 64
            worst = worst and within
            print("%-17s %3d %9.2f %10.1f %7.2f %6s  %s" % (
                name, threads, f["seconds"], peak, peak / file_mb, "yes" if within else "NO",
                f["outcome"]), flush=True)
            for key, value in (("seconds", f["seconds"]), ("peak_rss_mb", peak),
                               ("file_mb", file_mb), ("peak_rss_per_file_mb", peak / file_mb)):
                print("%s.%dt.%s: %.2f" % (name, threads, key, value), file=sys.stderr)
    return 0 if worst else 1


if __name__ == "__main__":
    sys.exit(main())
