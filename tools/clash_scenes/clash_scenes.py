"""Clash scenes with known answers, as meshes with their expected records (JSON).

Every scene is a handful of elements (boxes, an octagonal pipe, a hollow shell) and one rule; the
expected records are worked out here from the boxes' geometry, not by the engine: a distance
between separated boxes, the minimum overlap of two boxes for a depth, the smaller of that and the
box-overlap estimate when one box passes right through the other.

Each scene is also written as a small IFC4 file: boxes and the pipe as extruded polyline profiles,
the hollow shell as a faceted brep, on walls, slabs, pipe and duct segments and columns. Its
coordinates map to the meshes' frame (x, y, z) as IFC (x, -z, y), so that meshing it again in the
viewer's Y-up frame gives the same vertices; each element's "expressId" names its IFC product.

Usage: clash_scenes.py OUT_DIR [--grid N]   writes OUT_DIR/<scene>.json and <scene>.ifc for each
scene; --grid adds a scene of N x N pipes through N walls (not committed: its size grows with N).
"""

import json
import math
import os
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def box_mesh(lo, hi):
    pos = []
    for k in range(8):
        pos += [hi[0] if k & 1 else lo[0], hi[1] if k & 2 else lo[1], hi[2] if k & 4 else lo[2]]
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    idx = []
    for f in faces:
        idx += [f[0], f[1], f[2], f[0], f[2], f[3]]
    return pos, idx


def shell_mesh(lo, hi, clo, chi):
    pos, idx = box_mesh(lo, hi)
    cpos, cidx = box_mesh(clo, chi)
    base = len(pos) // 3
    pos += cpos
    for t in range(0, len(cidx), 3):  # the cavity's faces point inward
        idx += [base + cidx[t], base + cidx[t + 2], base + cidx[t + 1]]
    return pos, idx


def octagon_pipe(cx, cz, r, y0, y1):
    """A closed octagonal prism along y whose box is cx +- r, cz +- r."""
    ring = []
    for k in range(8):
        a = (k + 0.5) * math.pi / 4
        ring.append((cx + r * math.cos(a) / math.cos(math.pi / 8), cz + r * math.sin(a) / math.cos(math.pi / 8)))
    pos = []
    for y in (y0, y1):
        for x, z in ring:
            pos += [x, y, z]
    idx = []
    for k in range(8):
        n = (k + 1) % 8
        idx += [k, n, 8 + n, k, 8 + n, 8 + k]
    for k in range(1, 7):
        idx += [0, k + 1, k, 8, 8 + k, 8 + k + 1]
    return pos, idx


class Box:
    def __init__(self, lo, hi):
        self.lo = [f32(v) for v in lo]
        self.hi = [f32(v) for v in hi]

    def overlap(self, o, i):
        return min(self.hi[i], o.hi[i]) - max(self.lo[i], o.lo[i])


def box_distance(a, b):
    s = 0.0
    for i in range(3):
        g = max(b.lo[i] - a.hi[i], a.lo[i] - b.hi[i])
        if g > 0:
            s += g * g
    return math.sqrt(s)


def estimate(a, b):
    return min(a.overlap(b, i) for i in range(3))


def aligned_mtd(a, b):
    """The shortest move that separates two axis-aligned box shapes: along each axis the
    smaller of pushing one box out past either end of the other (the cross-product axes of
    two such boxes repeat the three axes)."""
    return min(min(a.hi[i] - b.lo[i], b.hi[i] - a.lo[i]) for i in range(3))


def passes_through(a, b):
    for i in range(3):
        others = [j for j in range(3) if j != i]
        if (a.lo[i] < b.lo[i] and a.hi[i] > b.hi[i]
                and all(b.lo[j] <= a.lo[j] and a.hi[j] <= b.hi[j] for j in others)):
            return True
    return False


def box_pair_hard(a, b):
    """(distance, kind) of two overlapping box shapes."""
    mtd = aligned_mtd(a, b)
    if passes_through(a, b) or passes_through(b, a):
        return -min(estimate(a, b), mtd), 1
    return -mtd, 0


class Scene:
    def __init__(self, name, mode=0, tolerance=0.01, clearance=0.0, report_touch=True):
        self.name = name
        self.rule = {"groupA": None, "groupB": None, "mode": mode, "tolerance": tolerance,
                     "clearance": clearance, "reportTouch": report_touch}
        self.elements = []
        self.boxes = []
        self.solids = []
        self.expected = []

    def add(self, name, mesh, box, solid):
        self.elements.append({"name": name, "positions": [f32(v) for v in mesh[0]], "indices": mesh[1]})
        self.boxes.append(box)
        self.solids.append(solid)
        return len(self.elements) - 1

    def add_box(self, name, lo, hi):
        box = Box(lo, hi)
        ring = [(box.lo[0], box.lo[2]), (box.hi[0], box.lo[2]), (box.hi[0], box.hi[2]),
                (box.lo[0], box.hi[2])]
        return self.add(name, box_mesh(lo, hi), box, ("extrusion", ring, box.lo[1], box.hi[1]))

    def expect(self, a, b, status, kind, distance):
        self.expected.append({"a": a, "b": b, "status": status, "distanceKind": kind,
                              "distance": distance})

    def doc(self):
        rule = dict(self.rule)
        if rule["groupA"] is None:
            rule["groupA"] = list(range(len(self.elements)))
        for e, eid in zip(self.elements, IfcWriter(self).product_ids):
            e["expressId"] = eid
        return {"name": self.name, "rule": rule, "elements": self.elements,
                "expected": sorted(self.expected, key=lambda r: (min(r["a"], r["b"]), max(r["a"], r["b"])))}


def pipes_through_walls():
    s = Scene("pipes_through_walls")
    w1 = s.add_box("wall 1", (0, 0, 0), (10, 0.25, 3))
    w2 = s.add_box("wall 2", (0, 5, 0), (10, 5.25, 3))
    p1 = s.add_box("square pipe", (2, -1, 1), (2.25, 6.5, 1.25))
    pipe = octagon_pipe(6, 1.5, 0.125, -1, 6.5)
    ring = [(f32(pipe[0][3 * k]), f32(pipe[0][3 * k + 2])) for k in range(8)]
    p2 = s.add("round pipe", pipe, Box((5.875, -1, 1.375), (6.125, 6.5, 1.625)),
               ("extrusion", ring, f32(-1), f32(6.5)))
    for w in (w1, w2):
        d, k = box_pair_hard(s.boxes[w], s.boxes[p1])
        s.expect(w, p1, 0, k, d)
        # Not a box shape: the depth is the box-overlap estimate.
        s.expect(w, p2, 0, 1, -estimate(s.boxes[w], s.boxes[p2]))
    # The walls are apart; the pipes are apart.
    s.rule["groupA"] = [w1, w2]
    s.rule["groupB"] = [p1, p2]
    return s


def slabs_touching():
    s = Scene("slabs_touching")
    a = s.add_box("slab 1", (0, 0, 0), (8, 8, 0.25))
    b = s.add_box("slab 2", (0, 0, 0.25), (8, 8, 0.5))
    c = s.add_box("slab 3", (4, 0, 0.25), (12, 8, 0.5))
    s.expect(a, b, 2, 0, 0.0)
    s.expect(a, c, 2, 0, 0.0)
    d, k = box_pair_hard(s.boxes[b], s.boxes[c])
    s.expect(b, c, 0, k, d)
    return s


def ducts_at_clearance():
    s = Scene("ducts_at_clearance", mode=1, tolerance=0.01, clearance=0.5)
    ducts = [((0, 0, 3), (10, 0.5, 3.5)), ((0, 0.75, 3), (10, 1.25, 3.5)),
             ((0, 2, 3), (10, 2.5, 3.5)), ((0, 0, 3.875), (10, 0.5, 4.375))]
    ids = [s.add_box("duct %d" % (i + 1), lo, hi) for i, (lo, hi) in enumerate(ducts)]
    for i in range(len(ids)):
        for j in range(i + 1, len(ids)):
            d = box_distance(s.boxes[ids[i]], s.boxes[ids[j]])
            if d <= s.rule["clearance"]:
                s.expect(ids[i], ids[j], 1, 0, d)
    return s


def column_in_slab():
    s = Scene("column_in_slab")
    slab = s.add_box("slab", (0, 0, 0), (8, 8, 0.3))
    col = s.add_box("column", (4, 4, 0.2), (4.5, 4.5, 3.2))
    d, k = box_pair_hard(s.boxes[slab], s.boxes[col])
    s.expect(slab, col, 0, k, d)
    return s


def nested_boxes():
    s = Scene("nested_boxes", report_touch=False)
    big = s.add_box("big", (0, 0, 0), (10, 10, 10))
    mid = s.add_box("middle", (2, 2, 2), (8, 8, 8))
    small = s.add_box("small", (4, 4, 4), (6, 6, 6))
    for x, y in ((big, mid), (big, small), (mid, small)):
        d, k = box_pair_hard(s.boxes[x], s.boxes[y])
        s.expect(x, y, 0, k, d)
    return s


def cube_in_hollow_shell():
    s = Scene("cube_in_hollow_shell", mode=1, tolerance=0.01, clearance=2.5)
    mesh = shell_mesh((0, 0, 0), (10, 10, 10), (2, 2, 2), (8, 8, 8))
    shell = s.add("shell", mesh, Box((0, 0, 0), (10, 10, 10)), ("brep", mesh))
    free = s.add_box("cube in the cavity", (4, 4, 4), (5, 5, 5))
    wall = s.add_box("cube in the wall", (1.5, 4, 4), (2.5, 5, 5))
    # In the cavity: not buried, the nearest cavity wall is 2 away.
    s.expect(shell, free, 1, 0, 2.0)
    # Through the cavity wall: the shell is no box shape, so the depth is the estimate.
    s.expect(shell, wall, 0, 1, -estimate(s.boxes[shell], s.boxes[wall]))
    s.expect(free, wall, 1, 0, box_distance(s.boxes[free], s.boxes[wall]))
    return s


def pipe_grid(n):
    """n walls along y, n x n square pipes along y through all of them: n^3 hard records."""
    s = Scene("pipe_grid_%d" % n)
    walls = [s.add_box("wall %d" % i, (0, 2 * i + 1, 0), (2 * n, 2 * i + 1.25, 2 * n)) for i in range(n)]
    pipes = []
    for i in range(n):
        for j in range(n):
            pipes.append(s.add_box("pipe %d %d" % (i, j), (2 * i + 0.5, 0, 2 * j + 0.5),
                                   (2 * i + 0.75, 2 * n + 1, 2 * j + 0.75)))
    for w in walls:
        for p in pipes:
            d, k = box_pair_hard(s.boxes[w], s.boxes[p])
            s.expect(w, p, 0, k, d)
    s.rule["groupA"] = walls
    s.rule["groupB"] = pipes
    return s


def real(x):
    """A STEP real that reads back as the same double."""
    t = repr(float(x))
    if "e" in t or "E" in t:
        m, e = t.lower().split("e")
        if "." not in m:
            m += "."
        return m.upper() + "E" + e
    return t if "." in t else t + "."


def ifc_point(x, y, z):
    """A point of the meshes' frame in IFC's Z-up frame."""
    return (x, -z, y)


GUID_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"


def guid(n):
    out = []
    for _ in range(22):
        out.append(GUID_CHARS[n % 64])
        n //= 64
    out[-1] = "0"  # the first character carries only two bits
    return "".join(reversed(out))


def product_type(name):
    for word, t in (("wall", "IFCWALL"), ("slab", "IFCSLAB"), ("pipe", "IFCPIPESEGMENT"),
                    ("duct", "IFCDUCTSEGMENT"), ("column", "IFCCOLUMN")):
        if word in name:
            return t
    return "IFCBUILDINGELEMENTPROXY"


class IfcWriter:
    """The scene as IFC4 lines; product_ids are the elements' express ids in scene order."""

    def __init__(self, scene):
        self.lines = []
        self.product_ids = []
        self.guids = 0
        up = self.add("IFCDIRECTION((0.,0.,1.))")
        origin = self.add("IFCCARTESIANPOINT((0.,0.,0.))")
        world = self.add("IFCAXIS2PLACEMENT3D(#%d,$,$)" % origin)
        context = self.add("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#%d,$)" % world)
        body = self.add("IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#%d,$,"
                        ".MODEL_VIEW.,$)" % context)
        unit = self.add("IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)")
        units = self.add("IFCUNITASSIGNMENT((#%d))" % unit)
        self.add("IFCPROJECT('%s',$,'%s',$,$,$,$,(#%d),#%d)" % (self.guid(), scene.name, context, units))
        placement = self.add("IFCLOCALPLACEMENT($,#%d)" % world)
        for e, solid in zip(scene.elements, scene.solids):
            if solid[0] == "extrusion":
                item, kind = self.extrusion(solid[1], solid[2], solid[3], up), "SweptSolid"
            else:
                item, kind = self.brep(solid[1]), "Brep"
            rep = self.add("IFCSHAPEREPRESENTATION(#%d,'Body','%s',(#%d))" % (body, kind, item))
            shape = self.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#%d))" % rep)
            self.product_ids.append(self.add("%s('%s',$,'%s',$,$,#%d,#%d,$,$)" % (
                product_type(e["name"]), self.guid(), e["name"], placement, shape)))

    def add(self, text):
        self.lines.append(text)
        return len(self.lines)

    def guid(self):
        self.guids += 1
        return guid(self.guids * 7919)

    def point3(self, p):
        return self.add("IFCCARTESIANPOINT((%s))" % ",".join(real(v) for v in ifc_point(*p)))

    def extrusion(self, ring, y0, y1, up):
        # The profile lies in IFC's XY plane: the ring's (x, z) as (x, -z).
        pts = [self.add("IFCCARTESIANPOINT((%s,%s))" % (real(x), real(-z))) for x, z in ring]
        line = self.add("IFCPOLYLINE((%s))" % ",".join("#%d" % p for p in pts + pts[:1]))
        profile = self.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#%d)" % line)
        at = self.add("IFCCARTESIANPOINT((0.,0.,%s))" % real(y0))
        place = self.add("IFCAXIS2PLACEMENT3D(#%d,$,$)" % at)
        return self.add("IFCEXTRUDEDAREASOLID(#%d,#%d,#%d,%s)" % (profile, place, up, real(y1 - y0)))

    def brep(self, mesh):
        pos, idx = mesh
        pts = [self.point3((f32(pos[3 * k]), f32(pos[3 * k + 1]), f32(pos[3 * k + 2])))
               for k in range(len(pos) // 3)]
        faces = []
        for t in range(0, len(idx), 3):
            loop = self.add("IFCPOLYLOOP((%s))" % ",".join("#%d" % pts[i] for i in idx[t:t + 3]))
            bound = self.add("IFCFACEOUTERBOUND(#%d,.T.)" % loop)
            faces.append(self.add("IFCFACE((#%d))" % bound))
        # One shell holding the outside and the cavity's faces, so the meshed solid is hollow.
        shell = self.add("IFCCLOSEDSHELL((%s))" % ",".join("#%d" % f for f in faces))
        return self.add("IFCFACETEDBREP(#%d)" % shell)

    def text(self, name):
        head = ("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [DesignTransferView]'),'2;1');\n"
                "FILE_NAME('%s.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                % name)
        body = "".join("#%d=%s;\n" % (i + 1, line) for i, line in enumerate(self.lines))
        return head + body + "ENDSEC;\nEND-ISO-10303-21;\n"


SCENES = [pipes_through_walls, slabs_touching, ducts_at_clearance, column_in_slab, nested_boxes,
          cube_in_hollow_shell]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    scenes = [f() for f in SCENES]
    if "--grid" in argv:
        scenes.append(pipe_grid(int(argv[argv.index("--grid") + 1])))
    for s in scenes:
        with open(os.path.join(out, s.name + ".json"), "w", encoding="utf-8") as f:
            json.dump(s.doc(), f, separators=(",", ":"))
            f.write("\n")
        with open(os.path.join(out, s.name + ".ifc"), "w", encoding="ascii") as f:
            f.write(IfcWriter(s).text(s.name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
