#!/usr/bin/env python3
"""Writes the OFF inputs of the kernel boolean benchmark cases.

wall/      a 5 x 0.3 x 3 m wall (wall.off) and 40 disjoint window boxes through its thickness,
           both as one file of 40 components (windows.off) and as a folder of one box per file
           (windows/), for `tessik-bench boolean wall.off windows.off` and
           `tessik-bench boolean wall.off --cutters windows`.
cylinder/  a 2 x 2 x 0.3 m slab (slab.off) and a 64-sided cylinder through it (cylinder.off).

usage: boolean_cases.py OUT_DIR
"""
import math
import os
import sys


def box(lo, hi):
    """The 12 triangles of an axis-aligned box, outward."""
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    tris = []
    for a, b, c, d in quads:
        tris.append((v[a], v[b], v[c]))
        tris.append((v[a], v[c], v[d]))
    return tris


def cylinder(n, r, z0, z1, cx=0.0, cy=0.0):
    """An n-sided prism about the z axis through (cx, cy), outward."""
    ring = [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n))
            for k in range(n)]
    tris = []
    for k in range(n):
        (xa, ya), (xb, yb) = ring[k], ring[(k + 1) % n]
        tris.append(((xa, ya, z0), (xb, yb, z0), (xb, yb, z1)))
        tris.append(((xa, ya, z0), (xb, yb, z1), (xa, ya, z1)))
    for k in range(1, n - 1):
        (xa, ya), (xb, yb), (xc, yc) = ring[0], ring[k], ring[k + 1]
        tris.append(((xa, ya, z1), (xb, yb, z1), (xc, yc, z1)))
        tris.append(((xa, ya, z0), (xc, yc, z0), (xb, yb, z0)))
    return tris


def write_off(path, tris):
    with open(path, "w") as f:
        f.write("OFF\n%d %d 0\n" % (3 * len(tris), len(tris)))
        for t in tris:
            for p in t:
                f.write("%.17g %.17g %.17g\n" % p)
        for i in range(len(tris)):
            f.write("3 %d %d %d\n" % (3 * i, 3 * i + 1, 3 * i + 2))


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 0 if len(sys.argv) == 2 else 2
    out = sys.argv[1]
    wall_dir = os.path.join(out, "wall")
    os.makedirs(os.path.join(wall_dir, "windows"), exist_ok=True)
    write_off(os.path.join(wall_dir, "wall.off"), box((0, 0, 0), (5, 0.3, 3)))
    windows = []
    for i in range(10):
        for j in range(4):
            x, z = 0.1 + 0.5 * i, 0.2 + 0.7 * j
            w = box((x, -0.1, z), (x + 0.3, 0.4, z + 0.45))
            write_off(os.path.join(wall_dir, "windows", "w%02d.off" % (4 * i + j)), w)
            windows += w
    write_off(os.path.join(wall_dir, "windows.off"), windows)

    cyl_dir = os.path.join(out, "cylinder")
    os.makedirs(cyl_dir, exist_ok=True)
    write_off(os.path.join(cyl_dir, "slab.off"), box((-1, -1, 0), (1, 1, 0.3)))
    write_off(os.path.join(cyl_dir, "cylinder.off"), cylinder(64, 0.4, -0.5, 0.8))
    return 0


if __name__ == "__main__":
    sys.exit(main())
