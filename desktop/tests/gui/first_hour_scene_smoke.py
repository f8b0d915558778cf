#!/usr/bin/env python3
"""What the native layout draws, picks, caps and frames of a freshly opened model.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 first_hour_scene_smoke.py --program build/.../quovix-desktop \
            --work /tmp/first-hour-scene --models ../shared/ifc/real-models

With QUOVIX_NATIVE_RENDERER=1 in the app layout on lavapipe, the program started on
IfcOpenHouse_IFC4.ifc:
1. Every IfcOpeningElement and IfcSpace of the file (read from its text) is in the hub's id sets
   "hidden.ids" and "hidden.defaultIds" (voids-hidden.png); the tool strip's "Show all" shows
   the door hidden through the hub again but leaves them hidden.
2. Each opening looked at from 6 m outside, the ray through its middle ends on something else
   (the door, a window's pane).
3. Seen from 6 m in front of Door #2441, the ray through the viewport's centre ends on the door,
   a click there selects it (the event "native-renderer-selection" and hub "selection" name
   2441), and the door's pixels (door.png) change once its opening #2380 is shown through the
   hub (door-opening-shown.png), when the ray ends on the opening instead.
4. The mapped elements "North roof" #190 and the window "Member" rows are in the renderer's
   element geometry table and carry no "No geometry shown" badge in the expanded tree
   (tree-mapped.png).
5. With North roof selected from its tree row, "Fit sel." in the tool strip moves the camera's
   target to the centre of the roof's box (fit-north-roof.png).
Then started on ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc, unlit:
6. A horizontal section at 1.5 m seen from above, caps on and off: the caps change the walls'
   pixels but not those inside the room "living-space/0" #2930 (hidden by default:
   section-caps.png shows the floor, where the ray down the room's middle ends), nor once the
   room is shown through the hub (section-room-shown.png shows the room itself, uncapped, and
   the ray ends on it).
Without a Vulkan driver or the sample models the smoke is skipped (exit status 77).
"""

import json
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (xdotool)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, ok)
import native_open_smoke as opened  # noqa: E402  (pixels)
import native_tree_smoke as tree  # noqa: E402  (page_of, hub, rows, open_panel, wait_drains)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, fresh_work)

check = viewer.check
ok = navigation.ok
HOUSE = "IfcOpenHouse_IFC4.ifc"
ROOMS = "ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc"
DOOR = 2441
DOOR_OPENING = 2380
NORTH_ROOF = 190
ROOM = 2930
SECTION_HEIGHT = 1.5
# The viewport's top in the window: the top bar (48) and the tool strip (44).
VIEWPORT_TOP = 92
LEFT_PAGE_TOP = 48
PANEL_LINE = re.compile(r"web/native/web = (\d+)/(\d+)/(\d+) px")
VOID_RECORD = re.compile(r"^#(\d+)\s*=\s*(IFCOPENINGELEMENT|IFCOPENINGSTANDARDCASE|IFCSPACE)\(",
                         re.MULTILINE)
HOUSE_SHOTS = ("door.png", "door-opening-shown.png")
ROOM_SHOTS = ("section-caps.png", "section-plain.png", "section-room-shown.png",
              "section-room-plain.png")

# The renderer's element geometry table of one model, decoded in the page into
# window.__smokeTable: {origin, elements: {express: {triangles, min, max}}}.
TABLE = """(function () {
  window.__smokeTable = null;
  window.__QUOVIX_IPC__.invoke('native_element_geometry', {model: %d}).then(function (b) {
    var v = b instanceof ArrayBuffer ? new DataView(b)
                                     : new DataView(b.buffer, b.byteOffset, b.byteLength);
    var n = v.getUint32(4, true), out = {};
    for (var i = 0; i < n; ++i) {
      var at = 32 + 32 * i;
      var f = function (k) { return v.getFloat32(at + 8 + 4 * k, true); };
      out[v.getUint32(at, true)] = {triangles: v.getUint32(at + 4, true),
                                    min: [f(0), f(1), f(2)], max: [f(3), f(4), f(5)]};
    }
    window.__smokeTable = {origin: [v.getFloat64(8, true), v.getFloat64(16, true),
                                    v.getFloat64(24, true)], elements: out};
  }, function (e) { window.__smokeTable = {error: String(e && e.message || e)}; });
  return true; })()"""

# Every tree row with its label and whether it carries the no-geometry badge.
BADGES = """Array.prototype.map.call(document.querySelectorAll('[data-node-id]'), function (r) {
  return {id: r.getAttribute('data-node-id'),
          label: (r.querySelector('.tree-label') || {}).textContent,
          badge: !!r.querySelector('.tree-nogeo')}; })"""


# Clicks the page's button of that text; whether there was one.
CLICK_BUTTON = """(function () {
  var b = Array.prototype.filter.call(document.querySelectorAll('button'),
    function (e) { return e.textContent.trim() === %s; })[0];
  if (!b) return false; b.click(); return true; })()"""


def void_ids(path):
    """The express ids of the file's openings and spaces, from its STEP text."""
    with open(path, errors="replace") as f:
        return {int(m.group(1)) for m in VOID_RECORD.finditer(f.read())}


def element_table(page, model=1):
    page.evaluate(TABLE % model)
    table = viewer.wait_for(lambda: page.evaluate("window.__smokeTable"),
                            "the element geometry table", timeout=30)
    check("error" not in table, "native_element_geometry failed: %r" % (table,))
    return {int(k): v for k, v in table["elements"].items()}


def centre(box):
    return [(box["min"][i] + box["max"][i]) / 2.0 for i in range(3)]


def hub_ids(page, key):
    return set(tree.hub(page, key) or [])


def patch_hidden(page, add=(), remove=()):
    ok(page.call("shared_state_patch_ids",
                 {"key": "hidden.ids", "add": list(add), "remove": list(remove)}),
       "shared_state_patch_ids")


def viewport_left(program):
    """The viewport's left edge in the window, from the renderer's last layout line."""
    found = PANEL_LINE.findall(program.log_text())
    check(found, "no layout line in the log")
    return int(found[-1][0])


def screenshot(page, path):
    info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
              "native_spike_screenshot")
    return info["width"], info["height"]


def differing(a, b, box):
    """How many pixels of `box` (x, y, width, height) differ by more than 24 over the channels."""
    pa, pb = opened.pixels(a, box), opened.pixels(b, box)
    return sum(1 for i in range(0, len(pa), 3)
               if sum(abs(pa[i + c] - pb[i + c]) for c in range(3)) > 24)


def ray(page, left, x, y):
    """What the ray through viewport pixel (x, y) ends on: its express id, or None."""
    hit = ok(page.call("native_spike_raycast", {"x": left + x + 0.5, "y": VIEWPORT_TOP + y + 0.5}),
             "native_spike_raycast")
    return hit.get("entity") if isinstance(hit, dict) else None


def start(args, work, model, env=None):
    program, window, left = tree.start_on(
        args.program, work, os.path.join(os.path.abspath(args.models), model),
        args=[os.path.join(work, n) for n in HOUSE_SHOTS + ROOM_SHOTS], env=env)
    try:
        tree.wait_for(lambda: [m for m in tree.hub(left, "renderer.models") or []
                               if m.get("state") == "ready"], "the renderer's model to be ready")
    except BaseException:
        left.close()
        program.stop()
        raise
    return program, left, window


def click_tool(program, title):
    """Clicks the tool strip's button that reads `title`."""
    tools = tree.wait_for(lambda: tree.page_of(program, "tools"), "the tool strip's page")
    try:
        check(tools.evaluate(CLICK_BUTTON % json.dumps(title)),
              "no \"%s\" button in the tool strip" % title)
    finally:
        tools.close()


def check_voids_hidden(left, work, voids):
    hidden = tree.wait_for(lambda: (lambda h: h if voids <= h else None)(
        hub_ids(left, "hidden.ids")), "every opening and space in hub hidden.ids", timeout=60)
    defaults = hub_ids(left, "hidden.defaultIds")
    check(voids <= defaults, "hidden.defaultIds lacks %r" % sorted(voids - defaults))
    shot = viewer.capture(work, "voids-hidden.png")
    print("openings and spaces %s hidden by default: hidden.ids %d ids, hidden.defaultIds %d ids "
          "(%s)" % (sorted(voids), len(hidden), len(defaults), shot))


def check_show_all_keeps_voids_hidden(program, left, voids):
    # The door hidden as a user hides it; the tool strip's "Show all" brings it back only.
    patch_hidden(left, add=[DOOR])
    tree.wait_for(lambda: DOOR in hub_ids(left, "hidden.ids"), "the door hidden", timeout=20)
    click_tool(program, "Show all")
    hidden = tree.wait_for(lambda: (lambda h: h if DOOR not in h else None)(
        hub_ids(left, "hidden.ids")), "Show all to show the door", timeout=20)
    check(voids <= hidden, "Show all showed the openings %r" % sorted(voids - hidden))
    print("Show all: the door shown again, the openings %s still hidden" % sorted(voids))


def look_from_outside(page, table, box, distance=6.0):
    """Places the camera `distance` in front of the box's middle, out along its thinner
    horizontal axis (away from the model's middle); the viewport's size and middle pixel."""
    extents = [box["max"][a] - box["min"][a] for a in range(2)]
    axis = 0 if extents[0] < extents[1] else 1
    everything = [centre(b)[axis] for b in table.values()]
    outward = 1.0 if centre(box)[axis] >= sum(everything) / len(everything) else -1.0
    target = centre(box)
    eye = list(target)
    eye[axis] += distance * outward
    viewport = navigation.settled_pose(page)["viewport"]
    navigation.set_pose(page, {"version": 1, "coordinateSpace": "ifc-local-z-up", "eye": eye,
                               "target": target, "verticalFovRadians": 0.9599311,
                               "projection": "perspective", "viewport": viewport})
    navigation.settled_pose(page)
    return viewport["width"] // 2, viewport["height"] // 2


def check_voids_not_picked(page, program, table, voids):
    # Each opening looked at from outside: the ray through its middle passes through it.
    left = viewport_left(program)
    seen = {}
    for void in sorted(voids):
        check(void in table, "the element table lacks the opening %d" % void)
        cx, cy = look_from_outside(page, table, table[void])
        seen[void] = ray(page, left, cx, cy)
    on_voids = {v: h for v, h in seen.items() if h in voids}
    check(not on_voids, "rays through openings ended on openings: %r" % on_voids)
    check(all(h is not None for h in seen.values()), "a ray through an opening hit nothing: %r"
          % seen)
    print("the rays through the middles of the openings end on %s" %
          ", ".join("%d for %d" % (h, v) for v, h in seen.items()))


def check_door_picked(page, program, work, table, window):
    check(DOOR in table and DOOR_OPENING in table,
          "the element table lacks the door or its opening")
    cx, cy = look_from_outside(page, table, table[DOOR])
    left = viewport_left(program)
    hit = ray(page, left, cx, cy)
    check(hit == DOOR, "the ray through the door's middle ended on %r, not the door %d" %
          (hit, DOOR))
    shots = [os.path.join(work, n) for n in HOUSE_SHOTS]
    screenshot(page, shots[0])

    page.evaluate("(function () { window.__smokeSelection = [];"
                  " window.__QUOVIX_IPC__.listen('native-renderer-selection',"
                  "   function (p) { window.__smokeSelection.push(p); }); return true; })()")
    ox, oy = window
    eula_smoke.xdotool("mousemove", str(ox + left + cx), str(oy + VIEWPORT_TOP + cy))
    time.sleep(0.2)
    eula_smoke.xdotool("click", "1")
    events = viewer.wait_for(lambda: page.evaluate(
        "window.__smokeSelection.length ? window.__smokeSelection : null"),
        "the event native-renderer-selection", timeout=20)
    check(any(isinstance(e, dict) and e.get("id") == DOOR for e in events),
          "the click selected %r, not the door %d" % (events, DOOR))
    selection = tree.wait_for(lambda: (lambda s: s if isinstance(s, dict) and
                                       s.get("selectedId") == DOOR else None)(
        tree.hub(page, "selection")), "hub selection {selectedId: %d}" % DOOR, timeout=20)
    print("the click on the door's middle selected %s: %s (%s)" %
          (json.dumps(events), json.dumps(selection), shots[0]))
    # Clear the selection tint, so that only the opening changes the door's pixels.
    ok(page.call("shared_state_set", {"key": "selection", "value": {
        "selectedId": None, "multi": [], "groupIds": [], "frameSeq": selection.get("frameSeq", 0),
        "selectedFileModelId": None}}), "shared_state_set selection")
    time.sleep(1)
    screenshot(page, shots[0])

    # The opening shown on purpose covers the door: what the default hiding keeps away.
    patch_hidden(page, remove=[DOOR_OPENING])
    box = (cx - 20, cy - 20, 40, 40)

    def covered():
        screenshot(page, shots[1])
        changed = differing(shots[0], shots[1], box)
        return changed if changed > 800 and ray(page, left, cx, cy) == DOOR_OPENING else None
    changed = viewer.wait_for(covered, "the shown opening to cover the door", timeout=30)
    print("the opening shown: %d of 1600 pixels at the door's middle change, the ray ends on "
          "%d (%s)" % (changed, DOOR_OPENING, shots[1]))
    patch_hidden(page, add=[DOOR_OPENING])
    tree.wait_for(lambda: ray(page, left, cx, cy) == DOOR, "the opening hidden again", timeout=20)


def check_mapped_without_badge(left, work, table):
    tree.open_panel(left, "tree")
    tree.wait_for(lambda: tree.row_named(left, "Building Storey"), "the storey row")
    # Everything expanded, one level per pass.
    for _ in range(10):
        if not left.evaluate("(function () { var t = document.querySelector("
                             "'[aria-expanded=false] .tree-toggle');"
                             " if (t) t.click(); return !!t; })()"):
            break
        time.sleep(0.3)
    mapped = ("North roof", "Member")
    rows = tree.wait_for(lambda: (lambda r: r if len([x for x in r if x["label"] == "Member"])
                                  >= 8 else None)(left.evaluate(BADGES)),
                         "the window members in the tree", timeout=30)
    wanted = [r for r in rows if r["label"] in mapped]
    badged = [r for r in wanted if r["badge"]]
    check(not badged, "mapped elements marked \"No geometry shown\": %r" % badged)
    ids = [int(r["id"][3:]) for r in wanted if r["id"].startswith("el-")]
    missing = [i for i in ids if i not in table]
    check(NORTH_ROOF in ids and not missing,
          "the element table lacks the mapped elements %r" % missing)
    shot = viewer.capture(work, "tree-mapped.png")
    print("%d mapped rows (North roof and the window members) in the element table, none badged; "
          "the tree shows %d badges in all (%s)" %
          (len(wanted), len([r for r in rows if r["badge"]]), shot))


def check_fit_selection(program, left, work, table, window):
    ox, oy = window
    roof = tree.wait_for(lambda: tree.row_named(left, "North roof"), "the North roof row")
    eula_smoke.xdotool("mousemove", str(ox + int(roof["x"] + roof["w"] / 2)),
                       str(oy + LEFT_PAGE_TOP + int(roof["y"] + roof["h"] / 2)))
    time.sleep(0.2)
    eula_smoke.xdotool("click", "1")
    tree.wait_for(lambda: (lambda s: s if isinstance(s, dict) and
                           s.get("selectedId") == NORTH_ROOF else None)(
        tree.hub(left, "selection")), "hub selection {selectedId: %d}" % NORTH_ROOF, timeout=20)
    before = navigation.settled_pose(left)
    click_tool(program, "Fit sel.")
    want = centre(table[NORTH_ROOF])

    def framed():
        pose = navigation.settled_pose(left)
        return pose if math.dist(pose["target"], want) < 0.05 else None
    try:
        after = viewer.wait_for(framed, "the camera to frame the North roof", timeout=20)
    except viewer.SmokeFailure:
        raise viewer.SmokeFailure("Fit sel. left the camera at %r (it was at %r), not on the "
                                  "roof's centre %r" % (navigation.settled_pose(left), before,
                                                        want))
    check(after != before, "Fit sel. did not move the camera")
    shot = viewer.capture(work, "fit-north-roof.png")
    print("Fit sel. on the North roof: target %r -> %r, distance %.2f -> %.2f m (%s)" %
          ([round(v, 2) for v in before["target"]], [round(v, 2) for v in after["target"]],
           math.dist(before["eye"], before["target"]), math.dist(after["eye"], after["target"]),
           shot))


def check_section_spares_rooms(page, program, work, table):
    room = table.get(ROOM)
    check(room is not None, "the element table lacks the room %d" % ROOM)
    check(ROOM in hub_ids(page, "hidden.ids"), "the room is not hidden by default")
    c = centre(room)
    viewport = navigation.settled_pose(page)["viewport"]
    navigation.set_pose(page, {"version": 1, "coordinateSpace": "ifc-local-z-up",
                               "eye": [c[0], c[1], SECTION_HEIGHT + 30.0],
                               "target": [c[0], c[1], SECTION_HEIGHT],
                               "verticalFovRadians": 0.9599311, "projection": "orthographic",
                               "viewport": viewport})
    navigation.settled_pose(page)
    cx, cy = viewport["width"] // 2, viewport["height"] // 2
    whole = (0, 0, viewport["width"], viewport["height"])
    inside = (cx - 15, cy - 15, 30, 30)

    def section(caps, path):
        ok(page.call("native_spike_oriented_section",
                     {"normal": [0.0, 0.0, 1.0], "point": [c[0], c[1], SECTION_HEIGHT],
                      "fraction": 0.5, "flip": False, "caps": caps}),
           "native_spike_oriented_section")
        time.sleep(1)
        screenshot(page, path)

    def capped_and_plain(capped, plain, what):
        """The caps arrive some frames after the plane: shot with them until they change the
        walls, then without; the room's middle must read the same in both."""
        def walls_capped():
            section(True, capped)
            section(False, plain)
            changed = differing(capped, plain, whole)
            return changed if changed > 500 else None
        changed = viewer.wait_for(walls_capped, "the caps on the cut walls", timeout=60)
        section(True, capped)
        room_changed = differing(capped, plain, inside)
        check(room_changed == 0, "%s: the caps change %d of 900 pixels inside the room" %
              (what, room_changed))
        print("%s: the caps change %d pixels of the view, none inside the room (%s)" %
              (what, changed, capped))

    shots = [os.path.join(work, n) for n in ROOM_SHOTS]
    left = viewport_left(program)
    capped_and_plain(shots[0], shots[1], "the room hidden")
    below = ray(page, left, cx, cy)
    check(below is not None and below != ROOM,
          "the ray down the hidden room's middle ended on %r" % (below,))
    patch_hidden(page, remove=[ROOM])
    # The room drawn: its own pixels now differ from the floor's, and the ray ends on it.
    tree.wait_for(lambda: (screenshot(page, shots[2]), differing(shots[0], shots[2], inside))[1]
                  > 800 and ray(page, left, cx, cy) == ROOM, "the room to be drawn once shown",
                  timeout=30)
    print("the ray down the room's middle ends on %d while the room is hidden, on the room once "
          "shown" % below)
    capped_and_plain(shots[2], shots[3], "the room shown")


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    models = os.path.abspath(args.models)
    program, left, window = start(args, work, HOUSE)
    try:
        voids = void_ids(os.path.join(models, HOUSE))
        check(DOOR_OPENING in voids, "the house's openings do not list %d" % DOOR_OPENING)
        check_voids_hidden(left, work, voids)
        check_show_all_keeps_voids_hidden(program, left, voids)
        table = element_table(left)
        check_voids_not_picked(left, program, table, voids)
        check_door_picked(left, program, work, table, window)
        check_mapped_without_badge(left, work, table)
        check_fit_selection(program, left, work, table, window)
        check(program.alive(), "the program ended")
    finally:
        left.close()
        program.stop()

    work = viewer.fresh_work(os.path.join(args.work, "rooms"))
    with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    program, left, _ = start(args, work, ROOMS)
    try:
        check_section_spares_rooms(left, program, work, element_table(left))
        check(program.alive(), "the program ended")
    finally:
        left.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (HOUSE, ROOMS)))
