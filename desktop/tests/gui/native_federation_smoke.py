#!/usr/bin/env python3
"""A federation of an IFC model, a GLB and an IFCX layer stack: opened, saved, moved, reopened.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_federation_smoke.py --program build/.../quovix-desktop \
        --work /tmp/federation-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout and the dark theme:
1. proj/ holds a copy of the house, boxes.glb (a blue and a yellow box, written here) and the
   IFCX stack stack/walls.ifcx (three cyan walls and a grey slab) with stack/paint.ifcx over it
   (which paints the middle wall magenta).
2. The program started on proj/start.quovixfed.json (the three models by relative path, the GLB
   and the stack placed beside the house, the stack with its two layers) lists the three models
   in the hub, the stack with both layers, and draws them (before.png): the house's pale walls
   and dark red roof, both boxes, the cyan walls and the magenta one, the stack left of the
   roof and the boxes right of it (unplaced, both would stand over the house).
3. federation_write {path: proj/Site.JSON, setup: as the page builds it from the hub's "models"
   and the placements of the "native.edits" snapshot} answers proj/Site.quovixfed.json and 3
   models; the file has its members sorted, a two-space indent and no final line break, each
   file's size, its path relative to proj/ and the placements that were opened.
4. Closed as a window manager closes it (status 0), proj/ is moved to moved/proj/ and the program
   started again, on moved/proj/Site.quovixfed.json and fresh user folders (another machine):
   the hub names the moved files, the placements are those saved, and the viewport (after.png)
   is the one of before.png but for at most 2 % of its pixels (camera fit and lavapipe repeat
   the same scene; only ties where surfaces meet may go either way).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import datetime
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_cache_smoke as cache  # noqa: E402  (largest_difference, differing_pixels, effects_back)
import native_open_smoke as opened  # noqa: E402  (pixels, shares, loaded, model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, _page)
from native_navigation_smoke import ok  # noqa: E402

check = viewer.check
SmokeFailure = viewer.SmokeFailure

SETUP_KIND = "quovix.federation-setup"
HOUSE = "IfcOpenHouse_IFC4.ifc"
GLB = "boxes.glb"
BASE_LAYER = "stack/walls.ifcx"
PAINT_LAYER = "stack/paint.ifcx"
# Beside the house (about 12 m across): the GLB 16 m along x, turned a quarter about the
# vertical; the stack 22 m along -y.
PLACEMENTS = {
    GLB: {"tx": 16.0, "ty": 2.0, "tz": 0.0, "rx": 0.0, "ry": 0.0, "rz": 90.0,
          "lengthUnitScale": 1.0},
    BASE_LAYER: {"tx": -4.0, "ty": -22.0, "tz": 0.0, "rx": 0.0, "ry": 0.0, "rz": 0.0,
                 "lengthUnitScale": 1.0},
}
# The application layout's viewport within the window.
VIEWPORT = (44, 92, 1312, 776)
# The share of the viewport's pixels that may differ by more than 1 between the two starts.
DIFFERING_SHARE = 0.02
STEADY_TIMEOUT = 90.0

# The colours of the generated models (linear RGB) and how each reads on the screen whatever
# its shading: (name, test of an 8-bit pixel, least share of the viewport).
BLUE, YELLOW = [0.05, 0.15, 0.9, 1.0], [0.95, 0.8, 0.05, 1.0]
CYAN, MAGENTA = [0.0, 0.65, 0.7], [0.85, 0.05, 0.8]
COLOURS = (
    ("blue box", lambda r, g, b: b >= r + 50 and b >= g + 40, 0.002),
    ("yellow box", lambda r, g, b: r >= b + 70 and g >= b + 50 and abs(r - g) <= 70, 0.002),
    ("cyan walls", lambda r, g, b: g >= r + 40 and b >= r + 40 and abs(g - b) <= 50, 0.002),
    ("magenta wall", lambda r, g, b: r >= g + 50 and b >= g + 50 and abs(r - b) <= 60, 0.001),
)


# ---- The generated models ----

def box(low, high):
    """A box's 24 corners (four a face, so each face shades flat) and its 12 triangles, wound
    counter-clockwise seen from outside, in Z-up coordinates."""
    points, indices = [], []
    for axis in range(3):
        u, v = (axis + 1) % 3, (axis + 2) % 3
        for side in (low, high):
            start = len(points)
            for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                p = [0.0, 0.0, 0.0]
                p[axis] = side[axis]
                p[u] = (low, high)[du][u]
                p[v] = (low, high)[dv][v]
                points.append(p)
            # (u, v, axis) is right-handed, so this order faces +axis; the low side turns back.
            quad = [0, 1, 2, 0, 2, 3] if side is high else [0, 2, 1, 0, 3, 2]
            indices += [start + i for i in quad]
    return points, indices


def glb_bytes(boxes):
    """A GLB of one mesh a box, each with its base colour: the JSON chunk, then the binary one.
    glTF is Y-up: a Z-up point (x, y, z) is stored as (x, z, -y)."""
    binary = bytearray()
    views, accessors, meshes, materials, nodes = [], [], [], [], []

    def accessor(data, count, component, kind, extra=None):
        offset = len(binary)
        binary.extend(data)
        while len(binary) % 4:
            binary.append(0)
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(data)})
        accessors.append({"bufferView": len(views) - 1, "componentType": component,
                          "count": count, "type": kind, **(extra or {})})
        return len(accessors) - 1

    for (low, high), colour in boxes:
        points, indices = box(low, high)
        stored = [(x, z, -y) for x, y, z in points]
        position = accessor(b"".join(struct.pack("<3f", *p) for p in stored), len(stored),
                            5126, "VEC3",
                            {"min": [min(p[k] for p in stored) for k in range(3)],
                             "max": [max(p[k] for p in stored) for k in range(3)]})
        index = accessor(struct.pack("<%dH" % len(indices), *indices), len(indices), 5123,
                         "SCALAR")
        materials.append({"pbrMetallicRoughness": {"baseColorFactor": colour}})
        meshes.append({"primitives": [{"attributes": {"POSITION": position}, "indices": index,
                                       "material": len(materials) - 1, "mode": 4}]})
        nodes.append({"mesh": len(meshes) - 1, "name": "Box %d" % len(meshes)})
    document = {"asset": {"version": "2.0"}, "scene": 0,
                "scenes": [{"nodes": list(range(len(nodes)))}], "nodes": nodes,
                "meshes": meshes, "materials": materials, "accessors": accessors,
                "bufferViews": views, "buffers": [{"byteLength": len(binary)}]}
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    total = 12 + 8 + len(text) + 8 + len(binary)
    return (struct.pack("<4I", 0x46546C67, 2, total, len(text)) + struct.pack("<I", 0x4E4F534A) +
            text + struct.pack("<2I", len(binary), 0x004E4942) + bytes(binary))


def ifcx_text(data):
    return json.dumps({"header": {"ifcxVersion": "ifcx_alpha", "author": "federation smoke"},
                       "data": data})


def ifcx_element(path, code, low, high, colour=None):
    points, indices = box(low, high)
    attributes = {"bsi::ifc::class": {"code": code},
                  "usd::usdgeom::mesh": {"points": points, "faceVertexIndices": indices}}
    if colour:
        attributes["bsi::ifc::presentation::diffuseColor"] = colour
    return {"path": path, "attributes": attributes}


def write_models(proj, model):
    """The house's copy, the GLB and the IFCX stack in `proj`."""
    os.makedirs(os.path.join(proj, "stack"))
    shutil.copyfile(model, os.path.join(proj, HOUSE))
    with open(os.path.join(proj, GLB), "wb") as f:
        f.write(glb_bytes([(((0, 0, 0), (3, 3, 3)), BLUE), (((4, 0, 0), (6, 2, 5)), YELLOW)]))
    walls = [ifcx_element("wall-%d" % i, "IfcWall", (0, 3 * i, 0.3), (8, 3 * i + 0.6, 3), CYAN)
             for i in range(3)]
    slab = ifcx_element("slab", "IfcSlab", (-0.5, -0.5, 0), (8.5, 7.1, 0.3))
    site = {"path": "site", "attributes": {"bsi::ifc::class": {"code": "IfcSite"}},
            "children": {"Wall %d" % i: "wall-%d" % i for i in range(3)} | {"Slab": "slab"}}
    with open(os.path.join(proj, BASE_LAYER), "w") as f:
        f.write(ifcx_text([site, *walls, slab]))
    with open(os.path.join(proj, PAINT_LAYER), "w") as f:
        f.write(ifcx_text([{"path": "wall-1", "attributes": {
            "bsi::ifc::presentation::diffuseColor": MAGENTA}}]))


def start_setup():
    """The setup the first start opens: the three models by their paths relative to it."""
    def model(order, name, path, layers=None):
        return {"order": order, "name": name, "path": path, "hidden": False, "tag": None,
                "layers": layers, "transform": PLACEMENTS.get(path)}
    layers = [{"id": "base", "name": "walls.ifcx", "path": BASE_LAYER, "enabled": True},
              {"id": "paint", "name": "paint.ifcx", "path": PAINT_LAYER, "enabled": True}]
    return {"kind": SETUP_KIND, "version": 5, "savedAt": "2026-01-01T00:00:00.000Z",
            "models": [model(0, HOUSE, HOUSE), model(1, GLB, GLB),
                       model(2, "walls.ifcx", BASE_LAYER, layers)]}


# ---- The hub and the setup the page saves ----

def hub(page):
    """The hub's values by key."""
    snapshot = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    return {key: entry.get("value") for key, entry in snapshot.items()
            if isinstance(entry, dict)}


def transforms_of(values):
    snapshot = ((values.get("native.edits") or {}).get("snapshot")) or {}
    return snapshot.get("transforms") or {}


def page_setup(values):
    """The setup as the page's save builds it: the hub's models in order, sizes 0, the tag folded
    (none when empty), the layers and the placement of the edit snapshot."""
    transforms = transforms_of(values)
    models = []
    for order, record in enumerate(values.get("models") or []):
        layers = [{"name": l["name"], "sizeBytes": 0, "enabled": l.get("enabled", True),
                   "id": l["id"], "path": l["path"]} for l in record.get("layers") or []]
        tag = " ".join((record.get("tag") or "").split())[:24]
        models.append({"order": order, "name": record["name"], "sizeBytes": 0,
                       "contentKey": None, "hidden": record.get("hiddenOnLoad") is True,
                       "tag": tag or None, "path": record["path"],
                       "layers": layers if len(layers) > 1 or any(l["path"] for l in layers)
                       else None,
                       "transform": transforms.get(record["id"])})
    now = datetime.datetime.now(datetime.timezone.utc)
    return {"kind": SETUP_KIND, "version": 5,
            "savedAt": now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000),
            "models": models}


def check_models(values, proj, what):
    """The hub lists the three models from `proj`, the stack with both layers enabled, and the
    edit snapshot places each as the setup did."""
    records = values.get("models") or []
    check(len(records) == 3, "%s: the hub lists %d models: %r" % (what, len(records), records))
    by_name = {r["name"]: r for r in records}
    check(sorted(by_name) == sorted([HOUSE, GLB, "walls.ifcx"]),
          "%s: the hub's models are %r" % (what, sorted(by_name)))
    for name, relative in ((HOUSE, HOUSE), (GLB, GLB), ("walls.ifcx", BASE_LAYER)):
        want = os.path.join(proj, relative)
        check(os.path.realpath(by_name[name]["path"]) == os.path.realpath(want),
              "%s: %s is opened from %s, %s wanted" % (what, name, by_name[name]["path"], want))
    layers = by_name["walls.ifcx"].get("layers") or []
    check([(l["id"], os.path.realpath(l["path"]), l["enabled"]) for l in layers] ==
          [("base", os.path.realpath(os.path.join(proj, BASE_LAYER)), True),
           ("paint", os.path.realpath(os.path.join(proj, PAINT_LAYER)), True)],
          "%s: the stack's layers are %r" % (what, layers))
    transforms = transforms_of(values)
    for name, relative in ((HOUSE, HOUSE), (GLB, GLB), ("walls.ifcx", BASE_LAYER)):
        placed = transforms.get(by_name[name]["id"])
        check(placed == PLACEMENTS.get(relative),
              "%s: %s is placed at %r, %r wanted" % (what, name, placed, PLACEMENTS.get(relative)))
    print("%s: the hub lists %s, from %s, placed as saved; the stack's layers %s" % (
        what, ", ".join(r["name"] for r in records), proj,
        " over ".join(l["name"] for l in reversed(layers))))


def sorted_everywhere(pairs_value):
    """Whether every object of a value read with its member order kept has its members in
    ascending order."""
    if isinstance(pairs_value, list) and pairs_value and isinstance(pairs_value[0], tuple):
        keys = [k for k, _ in pairs_value]
        return keys == sorted(keys) and all(sorted_everywhere(v) for _, v in pairs_value)
    if isinstance(pairs_value, list):
        return all(sorted_everywhere(v) for v in pairs_value)
    return True


def check_saved_file(path, proj):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    saved = json.loads(text)
    check(not text.endswith("\n"), "the setup file ends with a line break")
    check(sorted_everywhere(json.loads(text, object_pairs_hook=list)),
          "the setup file's members are not sorted")
    check(text == json.dumps(saved, indent=2, sort_keys=True, ensure_ascii=False),
          "the setup file is not written with a two-space indent:\n" + text[:600])
    check(saved.get("kind") == SETUP_KIND and saved.get("version") == 5,
          "the setup file's kind and version: %r, %r" % (saved.get("kind"), saved.get("version")))
    models = saved.get("models") or []
    check([m.get("name") for m in models] == [HOUSE, GLB, "walls.ifcx"],
          "the setup file's models: %r" % [m.get("name") for m in models])
    for model, relative in zip(models, (HOUSE, GLB, BASE_LAYER)):
        file = os.path.join(proj, relative)
        check(model.get("relativePath") == relative,
              "%s has relativePath %r, %r wanted" % (model["name"], model.get("relativePath"),
                                                    relative))
        check(model.get("sizeBytes") == os.path.getsize(file),
              "%s has sizeBytes %r, %d wanted" % (model["name"], model.get("sizeBytes"),
                                                  os.path.getsize(file)))
        check(model.get("transform") == PLACEMENTS.get(relative),
              "%s is saved at %r, %r wanted" % (model["name"], model.get("transform"),
                                               PLACEMENTS.get(relative)))
    layers = models[2].get("layers") or []
    check([(l.get("id"), l.get("relativePath"), l.get("sizeBytes"), l.get("enabled"))
           for l in layers] ==
          [(id_, relative, os.path.getsize(os.path.join(proj, relative)), True)
           for id_, relative in (("base", BASE_LAYER), ("paint", PAINT_LAYER))],
          "the stack is saved with the layers %r" % layers)
    check(models[0]["sizeBytes"] == 113264, "the house's copy has %d bytes, 113264 wanted" %
          models[0]["sizeBytes"])
    print("%s: sorted members, two-space indent, no final line break; %s" % (
        path, "; ".join("%s %d bytes at %s" % (m["name"], m["sizeBytes"], m["relativePath"])
                        for m in models)))


# ---- The screen ----

def colour_shares(data):
    total = len(data) // 3
    counts = [0] * len(COLOURS)
    for i in range(0, len(data), 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        for k, (_, test, _) in enumerate(COLOURS):
            if test(r, g, b):
                counts[k] += 1
                break
    return [c / total for c in counts]


def roof(r, g, b):
    """The house's dark red roof, as the open smoke tells it."""
    return 50 <= r <= 190 and r >= g + 35 and r >= b + 35


# The rows at the viewport's foot hold the axis triad (whose Z axis is blue) and the view cube.
OVERLAY_ROWS = 100


def columns(data, width, tests):
    """The leftmost and rightmost column of the pixels above the overlays that pass one of
    `tests`."""
    low, high = width, -1
    for i in range(0, len(data) - OVERLAY_ROWS * width * 3, 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        if any(test(r, g, b) for test in tests):
            x = (i // 3) % width
            low, high = min(low, x), max(high, x)
    return low, high


def check_beside(data, width):
    """Seen from the fitted view's side of the federation, the stack (placed 22 m along -y) lies
    left of the house's roof and the boxes (16 m along x) right of it: placed, neither drawn at
    the origin over the house."""
    house = columns(data, width, [roof])
    stack = columns(data, width, [COLOURS[2][1], COLOURS[3][1]])
    boxes = columns(data, width, [COLOURS[0][1], COLOURS[1][1]])
    check(stack[1] < house[0] < house[1] < boxes[0],
          "the models are not side by side: the stack in columns %r, the roof in %r, the boxes "
          "in %r" % (stack, house, boxes))
    print("side by side: the stack in columns %d-%d, the roof in %d-%d, the boxes in %d-%d" % (
        stack + house + boxes))


def figures_text(figures):
    (differ, pale, red), shares = figures
    return ("%.1f %% drawn, %.2f %% pale wall, %.2f %% dark red roof, " % (
        differ * 100, pale * 100, red * 100) +
        ", ".join("%.2f %% %s" % (s * 100, c[0]) for s, c in zip(shares, COLOURS)))


def all_drawn(figures):
    (differ, pale, red), shares = figures
    return (differ >= 0.08 and pale >= 0.003 and red >= 0.002 and
            all(s >= c[2] for s, c in zip(shares, COLOURS)))


def steady_scene(program, work, box, name):
    """The viewport once all three models are drawn and the next picture repeats it within 1
    per channel: the picture's path and its pixels."""
    viewer.wait_for(lambda: opened.loaded(program, 1), "the load to drain and the camera fit",
                    timeout=opened.LOAD_TIMEOUT)
    viewer.wait_for(lambda: cache.effects_back(program.log_text()),
                    "the shadows paused by the camera fit to come back", timeout=STEADY_TIMEOUT)
    last = {}

    def steady():
        check(program.alive(), "the program ended")
        shot = viewer.capture(work, name)
        data = opened.pixels(shot, box)
        figures = (opened.shares(data), colour_shares(data))
        previous = last.get("data")
        last.update(data=data, figures=figures)
        if not all_drawn(figures) or previous is None:
            return None
        return (shot, data, figures) if cache.largest_difference(previous, data)[0] <= 1 else None
    try:
        shot, data, figures = viewer.wait_for(steady, "the three models drawn, steady",
                                              timeout=STEADY_TIMEOUT)
    except SmokeFailure:
        raise SmokeFailure("the viewport never showed the three models steadily: at last " +
                           figures_text(last.get("figures", ((0, 0, 0), [0] * len(COLOURS)))))
    print("%s: %s" % (shot, figures_text(figures)))
    return shot, data


def start(args, work, setup, also_named=()):
    """The program started on `setup` in the application layout, with its own user folders under
    `work`; the viewport's box on the screen and a page to call commands from."""
    viewer.fresh_work(work)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env=cache.FRAME_LINES, args=(setup, *also_named))
    window, ox, oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
    x, y, width, height = VIEWPORT
    page = viewer.wait_for(lambda: viewer._page(program), "a page to call commands from")
    return program, window, (ox + x, oy + y, width, height), page


def loaded_hub(program, page, what):
    """The hub's values once it lists three models and the renderer has all three loaded."""
    last = {}

    def three():
        check(program.alive(), "the program ended")
        values = last["values"] = hub(page)
        ready = [m for m in values.get("renderer.models") or [] if m.get("state") == "ready"]
        return values if len(values.get("models") or []) == 3 and len(ready) == 3 else None
    try:
        return viewer.wait_for(three, "three models", timeout=opened.LOAD_TIMEOUT)
    except SmokeFailure:
        values = last.get("values", {})
        raise SmokeFailure("%s: the hub never listed three models, all ready: at last models %r, "
                           "renderer.models %r, notice %r" % (
                               what, [m.get("name") for m in values.get("models") or []],
                               values.get("renderer.models"), values.get("notice")))


def close(program, window, page):
    page.close()
    viewer.eula_smoke.request_close(window)
    try:
        status = program.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise SmokeFailure("the program did not end after its window was closed")
    check(status == 0, "the program ended with status %d" % status)


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    proj = os.path.join(work, "proj")
    os.makedirs(proj)

    # 1. The models and the setup that opens them.
    write_models(proj, os.path.abspath(args.model))
    setup_path = os.path.join(proj, "start.quovixfed.json")
    with open(setup_path, "w") as f:
        json.dump(start_setup(), f)

    # 2. Started on the setup; the save's target rides on the command line, as the save dialog
    # would grant it.
    site = os.path.join(proj, "Site.JSON")
    program, window, box, page = start(args, os.path.join(work, "first"), setup_path, (site,))
    try:
        values = loaded_hub(program, page, "first start")
        check_models(values, proj, "first start")
        before, before_data = steady_scene(program, os.path.join(work, "first"), box,
                                           "before.png")
        check_beside(before_data, box[2])

        # 3. Saved as the page saves it.
        reply = ok(page.call("federation_write", {"path": site, "setup": page_setup(hub(page))}),
                   "federation_write")
        saved_path = os.path.join(proj, "Site.quovixfed.json")
        check(reply == {"path": saved_path, "models": 3},
              "federation_write answered %r, {path: %s, models: 3} wanted" % (reply, saved_path))
        check_saved_file(saved_path, proj)
        check(not os.path.exists(saved_path + ".part"), "a temporary file is left beside it")
        close(program, window, page)
        print("first start closed: status 0")
    finally:
        program.stop()

    # 4. Moved with its models, and opened again on fresh user folders.
    moved = os.path.join(work, "moved", "proj")
    os.makedirs(os.path.dirname(moved))
    shutil.move(proj, moved)
    program, window, box_after, page = start(args, os.path.join(work, "second"),
                                             os.path.join(moved, "Site.quovixfed.json"))
    try:
        check(box_after == box, "the viewports differ: %r, then %r" % (box, box_after))
        values = loaded_hub(program, page, "second start")
        check_models(values, moved, "second start")
        after, after_data = steady_scene(program, os.path.join(work, "second"), box, "after.png")
        close(program, window, page)
    finally:
        program.stop()

    width, height = box[2], box[3]
    largest, _ = cache.largest_difference(before_data, after_data)
    differing = cache.differing_pixels(before_data, after_data, width) if largest > 1 else set()
    allowed = int(DIFFERING_SHARE * width * height)
    if len(differing) > allowed:
        raise SmokeFailure("after.png differs from before.png by up to %d in %d pixels beyond 1 "
                           "(%d allowed; see %s)" % (
                               largest, len(differing), allowed,
                               cache.save_difference(work, before, after, box)))
    print("%s matches %s over the %dx%d viewport: %d pixels differ beyond 1 (largest %d)" % (
        after, before, width, height, len(differing), largest))


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
