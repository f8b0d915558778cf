#!/usr/bin/env python3
"""Compares two output folders of mesh_sweep.py: the per-element results, and the slowest files.

    compare_sweeps.py BEFORE_DIR AFTER_DIR [--box-tol 1e-9] [--volume-tol 1e-9] [--slowest 10]

For every elements file present in both folders, each element must be present in both, with
the same type, triangle count aside, its box equal within --box-tol metres per coordinate, its
volume equal within --volume-tol relative (absolute below 1e-12 m3) and, when both list them,
the same mesh colours. A difference is printed as one line per element: file, element, what
moved, before and after.

Then the ten slowest files of each run: seconds per MB of the file (the scan and geometry time the
bench printed, over the model's size), the longest product, and the peak memory against the file
(peak_rss_mb over file_mb plus 64 MB).

Exit status 0 when no element moved, else 1.
"""

import argparse
import glob
import json
import os
import sys


def load_elements(path):
    with open(path) as f:
        return json.load(f)["elements"]


def bench_figures(stdout_path):
    figures = {}
    if not os.path.exists(stdout_path):
        return figures
    with open(stdout_path) as f:
        for line in f:
            key, sep, value = line.partition(": ")
            if sep:
                figures[key.strip()] = value.strip()
    return figures


def compare_file(name, before, after, box_tol, volume_tol):
    lines = []
    for key in sorted(set(before) | set(after)):
        b, a = before.get(key), after.get(key)
        if b is None or a is None:
            lines.append("%s %s: %s" % (name, key, "added" if b is None else "missing"))
            continue
        if b.get("type") != a.get("type"):
            lines.append("%s %s: type %s -> %s" % (name, key, b.get("type"), a.get("type")))
        bb, ab = b.get("bbox"), a.get("bbox")
        if (bb is None) != (ab is None):
            lines.append("%s %s: box %s -> %s" % (name, key, bb, ab))
        elif bb is not None:
            worst = max(abs(x - y) for pb, pa in zip(bb, ab) for x, y in zip(pb, pa))
            if worst > box_tol:
                lines.append("%s %s: box moved %.3g m: %s -> %s" % (name, key, worst, bb, ab))
        bv, av = b.get("volume"), a.get("volume")
        if (bv is None) != (av is None):
            lines.append("%s %s: volume %s -> %s" % (name, key, bv, av))
        elif bv is not None:
            scale = max(abs(bv), abs(av))
            moved = abs(bv - av) > (volume_tol * scale if scale > 1e-12 else 1e-12)
            if moved:
                lines.append("%s %s: volume %.12g -> %.12g" % (name, key, bv, av))
        if b.get("closed") != a.get("closed"):
            lines.append("%s %s: closed %s -> %s" % (name, key, b.get("closed"), a.get("closed")))
        # Sweeps written before the colours were listed have none to compare.
        if "colours" in b and "colours" in a and b["colours"] != a["colours"]:
            lines.append("%s %s: colours %s -> %s" % (name, key, b["colours"], a["colours"]))
    return lines


def slowest(folder, count):
    rows = []
    for stdout in glob.glob(os.path.join(folder, "*.stdout")):
        figures = bench_figures(stdout)
        if "geometry_ms" not in figures or "file_mb" not in figures:
            continue
        mb = float(figures["file_mb"])
        elements = stdout[:-len(".stdout")] + ".elements.json"
        if os.path.exists(elements):
            with open(elements) as f:
                model = json.load(f).get("file", "")
            if os.path.exists(model):
                mb = os.path.getsize(model) / 1e6
        mb = max(mb, 1e-3)
        seconds = (float(figures.get("entity_scan_ms", 0)) + float(figures["geometry_ms"])) / 1000
        peak = float(figures.get("peak_rss_mb", 0))
        rows.append((seconds / mb, seconds, mb, float(figures.get("longest_product_s", 0)),
                     figures.get("longest_product_id", "-"), peak, peak / (4 * mb + 64),
                     os.path.basename(stdout)[:-len(".stdout")]))
    rows.sort(reverse=True)
    return rows[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--box-tol", type=float, default=1e-9)
    parser.add_argument("--volume-tol", type=float, default=1e-9)
    parser.add_argument("--slowest", type=int, default=10)
    args = parser.parse_args()
    moved, compared = [], 0
    for path in sorted(glob.glob(os.path.join(args.before, "*.elements.json"))):
        name = os.path.basename(path)
        other = os.path.join(args.after, name)
        if not os.path.exists(other):
            moved.append("%s: no elements file after" % name)
            continue
        compared += 1
        moved += compare_file(name[:-len(".elements.json")], load_elements(path),
                              load_elements(other), args.box_tol, args.volume_tol)
    for line in moved:
        print(line)
    print("files_compared: %d" % compared)
    print("elements_moved: %d" % len(moved))
    for label, folder in (("before", args.before), ("after", args.after)):
        print("\nslowest %s: s/MB, s, MB, longest product s (id), peak MB, peak/(4 file+64)" % label)
        for row in slowest(folder, args.slowest):
            print("  %7.2f %7.2f %7.2f %6.3f (%s) %7.1f %5.2f  %s" % row)
    return 0 if not moved else 1


if __name__ == "__main__":
    sys.exit(main())
