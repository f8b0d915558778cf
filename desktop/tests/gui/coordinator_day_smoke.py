#!/usr/bin/env python3
"""A BIM coordinator's morning in the native viewer: federate, inspect, validate, clash, report.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 coordinator_day_smoke.py --program build/.../quovix-desktop \
        --work /tmp/coordinator-day --standards ../shared/standards

On lavapipe, in the application layout and the dark theme, with copies of the BCF test cases'
IFCs/Architectural.ifc and IFCs/MEP.ifc in proj/, every step leaving screenshots:
1. Models. The top bar's Open and Add, their GTK dialogs answered by typing the paths, load the
   architect's and the engineer's models (opened.png). MEP's file card, Location tab: its base
   point typed (xdotool) and applied: the hub's edit snapshot places it, and every box of its
   elements moves by exactly that much while the architect's stay (placed.png). The top bar's
   Save federation writes the setup with that placement; the window closed (status 0), the
   program started again and the setup opened through Open federation: the same placement, the
   same element boxes, and under the same camera the same picture (reopened.png against
   placed.png, at most 2 % of the viewport's pixels differing).
2. Inspect. The filter panel's rule "Allplan Attributes" / "Object_name" = "Mehrsch-Wand" finds
   exactly the file's fourteen walls (filter.png); the colour panel by IFC type counts them in
   its wall row and the viewport takes that row's hue (colorized.png); the labels panel labels
   the door class on a magenta background, drawn by the door (labels.png); the tables panel
   lists the walls' GlobalId and WallQuantities NetVolume, and its CSV export holds the file's
   fourteen GlobalIds with their volumes (table.png).
3. Validate. The conformance case "A required classification system fails if no match" (a slab
   must carry a classification of the system Foobar1) checked: the panel reports the slab
   failing, the hub's verdicts and IDS colours name it, and seen from above the slab reads red
   (ids.png).
4. Clash. Sections by model, Architectural x MEP at "major": the matrix run lists clashes, each
   between an architect's element and an engineer's (clashes.png); the first focused crops the
   view and colours its sides orange and cyan (focused.png); reviewed ("accepted" with a
   comment); "Export BCF" writes clashes.bcfzip, whose XML files pass xmllint against the BCF
   2.1 schemas and whose reviewed topic is closed and carries the comment. Started afresh on
   the saved setup, the Saved views panel imports the archive: one view per topic with its
   title, and "Go to view" puts the camera where the topic's viewpoint has it and selects its
   components (imported.png).
Each step prints its time. Without a Vulkan driver or the test cases the smoke is skipped
(exit status 77).
"""

import argparse
import csv
import json
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coordinator_day_common as day_common  # noqa: E402
import eula_smoke  # noqa: E402  (xdotool, print_logs)
import native_cache_smoke as cache  # noqa: E402  (effects_back, save_difference)
import native_viewer_smoke as viewer  # noqa: E402  (vulkan_available, capture)
import native_walkthrough_smoke as walkthrough  # noqa: E402  (answer_file_dialog)

check = day_common.check
wait_for = day_common.wait_for
fill = day_common.fill
click = day_common.click
ok = day_common.ok
Day = day_common.Day
SmokeFailure = day_common.SmokeFailure

SKIP = 77
ARCH, MEP = "Architectural.ifc", "MEP.ifc"
SETUP = "coordination.quovixfed.json"
# MEP's base point moved by this much, in metres: up and along, keeping its ducts in the walls.
MOVE = (0.25, 0.0, 0.1)
BOX_TOLERANCE = 1e-3
DIFFERING_SHARE = 0.02
WALL_CLASS = "IFCWALLSTANDARDCASE"
WALL_FILTER = ("Allplan Attributes", "Object_name", "Mehrsch-Wand")
QUANTITY = ("WallQuantities", "NetVolume")
IDS_CASE = os.path.join("ids", "testcases", "classification",
                        "fail-a_required_classification_system_fails_if_no_match.ids")
LABEL_BACKGROUND = "#ff00ff"
LABEL_REACH = 80  # px: how far from the door's projected middle its label may stand
# The clearance rule of the clash run, in metres.
CLEARANCE = 0.3
REVIEW_COMMENT = "Sleeve the duct through the wall; agreed on site."
REVIEW_AUTHOR = "coordinator@example.com"
CAPTURE_READY = "(function () { var b = document.querySelector('.bcf-capture');" \
                " return !!b && !b.disabled; })()"

# The union of the boxes of a renderer model's elements with triangles, each box too, in the
# world's Z-up frame relative to the federation origin.
BOXES = """(function (model) {
  window.__dayBoxes = null;
  window.__QUOVIX_IPC__.invoke('native_element_geometry', {model: model}).then(function (buf) {
    var v = buf instanceof ArrayBuffer ? new DataView(buf)
                                       : new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
    var n = v.getUint32(4, true), boxes = {};
    for (var i = 0; i < n; i++) {
      var at = 32 + 32 * i;
      if (v.getUint32(at + 4, true) === 0) continue;
      var f = function (k) { return v.getFloat32(at + 8 + 4 * k, true); };
      boxes[v.getUint32(at, true)] = [f(0), f(1), f(2), f(3), f(4), f(5)];
    }
    window.__dayBoxes = {boxes: boxes};
  }, function (e) { window.__dayBoxes = {error: String(e)}; });
  return true;
})(%d)"""

PLACEMENT_FIELDS = """(function () {
  return ['tx', 'ty', 'tz'].map(function (f) {
    var e = document.querySelector('input[data-field=' + f + ']');
    return e ? e.value : null;
  });
})()"""

CLASH_ROWS = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.clash-row'), function (r) {
    return {id: r.getAttribute('data-clash-id'), severity: r.getAttribute('data-severity'),
            status: r.getAttribute('data-status'),
            sides: Array.prototype.map.call(r.querySelectorAll('.clash-side'),
                                            function (s) { return s.textContent; })};
  });
})()"""

BCF_TITLES = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.bcf-view'), function (v) {
    return (v.querySelector('.bcf-view-title') || {}).textContent || ''; });
})()"""


class Timings:
    def __init__(self):
        self.started = time.monotonic()
        self.last = self.started

    def step(self, name):
        now = time.monotonic()
        print("%s: %.1f s" % (name, now - self.last))
        self.last = now

    def whole(self):
        print("coordinator day, models to clash report: %.1f s" % (time.monotonic() - self.started))


# ---- Geometry and the camera ----

def element_boxes(day, model):
    day.top.evaluate(BOXES % model)
    found = wait_for(lambda: day.top.evaluate("window.__dayBoxes"), "the element geometry table",
                     timeout=30)
    check("error" not in found, "native_element_geometry failed: %r" % found)
    boxes = {int(k): v for k, v in found["boxes"].items()}
    check(boxes, "renderer model %d has no element with triangles" % model)
    return boxes


def moved_by(before, after):
    """Each common element's box move, as six numbers (low and high corner)."""
    check(sorted(before) == sorted(after), "the elements with triangles changed: %d, then %d" %
          (len(before), len(after)))
    return {k: [after[k][i] - before[k][i] for i in range(6)] for k in before}


def check_moved(before, after, move, what):
    want = list(move) * 2
    worst = max(abs(m - w) for moves in moved_by(before, after).values()
                for m, w in zip(moves, want))
    check(worst <= BOX_TOLERANCE, "%s: an element box is %.4f m off the move %r" %
          (what, worst, move))
    print("%s: %d element boxes moved by %r (within %.4f m)" % (what, len(after), move, worst))


def union(boxes):
    return ([min(b[i] for b in boxes) for i in range(3)],
            [max(b[i + 3] for b in boxes) for i in range(3)])


def look_at(day, centre, offset, projection="perspective"):
    """A pose looking at `centre` (federation frame) from `centre + offset`."""
    pose = day.pose()
    pose = dict(pose, eye=[c + o for c, o in zip(centre, offset)], target=list(centre),
                projection=projection)
    day.set_pose(pose)
    return wait_for(lambda: (lambda p: p if all(abs(a - b) < 1e-3 for a, b in
                                                zip(p["eye"], pose["eye"])) else None)(
        day.pose()), "the camera to take the pose", timeout=30)


# ---- 1. Models ----

def placement_unit(day):
    heading = day.right.evaluate(
        "(document.querySelector('[data-placement] .prop-section-head') || {}).textContent")
    found = re.search(r"\((mm|m)\)", heading or "")
    check(found, "the placement heading reads %r" % heading)
    return 1000.0 if found.group(1) == "mm" else 1.0


def type_placement(day, typed):
    for field, value in zip(("tx", "ty", "tz"), typed):
        day.click_in(day.right, "input[data-field=%s]" % field, day.right_origin())
        eula_smoke.xdotool("key", "--clearmodifiers", "ctrl+a")
        eula_smoke.xdotool("type", "--delay", "20", "--", value)
    wait_for(lambda: day.right.evaluate(PLACEMENT_FIELDS) == list(typed),
             "the typed placement %r in the fields" % (typed,), timeout=15)


def mep_transform(day):
    snapshot = (day.hub("native.edits") or {}).get("snapshot") or {}
    return (snapshot.get("transforms") or {}).get("m1")


def placed_metres(transform):
    if not transform:
        return None
    scale = transform.get("lengthUnitScale") or 1.0
    return [transform[k] * scale for k in ("tx", "ty", "tz")]


def near(a, b, tolerance=1e-6):
    return a is not None and all(abs(x - y) <= tolerance for x, y in zip(a, b))


def step_models(args, work, proj, timings):
    arch, mep = os.path.join(proj, ARCH), os.path.join(proj, MEP)
    setup = os.path.join(proj, SETUP)
    day = Day(args.program, os.path.join(work, "first"))
    try:
        day.top_button("[data-top-open]")
        walkthrough.answer_file_dialog("Open models", arch)
        day.ready(1)
        day.top_button("[data-top-add]")
        walkthrough.answer_file_dialog("Add models", mep)
        models = day.ready(2)
        check([m["name"] for m in models] == [ARCH, MEP], "the hub lists %r" % models)
        day.steady("opened.png")
        arch_before, mep_before = element_boxes(day, 1), element_boxes(day, 2)

        day.open_side(day.left, "tree")
        day.open_side(day.right, "properties")
        day.click_in(day.left, "[data-node-id=file-m1]", day.left_origin())
        wait_for(lambda: day_common.present(day.right, "[data-tab=location]"), "MEP's file card",
                 timeout=30)
        day.click_in(day.right, "[data-tab=location]", day.right_origin())
        wait_for(lambda: day.right.evaluate(PLACEMENT_FIELDS)[0] is not None,
                 "the placement fields", timeout=30)
        scale = placement_unit(day)
        typed = ["%g" % (m * scale) for m in MOVE]
        type_placement(day, typed)
        day.click_in(day.right, "[data-action=apply]", day.right_origin())
        wait_for(lambda: near(placed_metres(mep_transform(day)), MOVE),
                 "the edit snapshot to place MEP %r m" % (MOVE,), timeout=30)
        transform = mep_transform(day)

        def reloaded():
            day.ready(2)
            boxes = element_boxes(day, 2)
            return boxes if boxes != mep_before else None
        mep_after = wait_for(reloaded, "MEP drawn at its placement",
                             timeout=day_common.LOAD_TIMEOUT)
        check_moved(mep_before, mep_after, MOVE, "MEP placed")
        check_moved(arch_before, element_boxes(day, 1), (0.0, 0.0, 0.0), "the architect's model")

        # The scene to find again: nothing selected, the side panels closed, a fixed camera.
        day.set_hub("selection", None)
        day.close_side(day.left)
        day.close_side(day.right)
        low, high = union(list(arch_before.values()) + list(mep_after.values()))
        centre = [(a + b) / 2 for a, b in zip(low, high)]
        reach = max(h - lo for lo, h in zip(low, high))
        pose = look_at(day, centre, (0.9 * reach, -1.1 * reach, 0.8 * reach))
        placed, placed_data = day.steady("placed.png")

        day.top_button("[data-top-save-federation]")
        walkthrough.answer_file_dialog("Save federation", setup, save=True)
        wait_for(lambda: os.path.isfile(setup), "the saved setup at " + setup, timeout=30)
        with open(setup, encoding="utf-8") as f:
            written = json.load(f)
        members = written.get("models") or []
        check([m.get("name") for m in members] == [ARCH, MEP], "the setup lists %r" % members)
        check(members[0].get("transform") is None and members[1].get("transform") == transform,
              "the setup places the models at %r, not [None, %r]" %
              ([m.get("transform") for m in members], transform))
        box = day.box()
        day.close()
        print("1. MEP placed at %r (typed %r), saved in %s, closed with status 0" %
              (transform, typed, setup))
    except Exception:
        day.shot("failed-models.png")
        raise
    finally:
        day.stop()
    timings.step("1a. open, place, save")
    return {"setup": setup, "pose": pose, "placed": placed, "placed_data": placed_data,
            "box": box, "transform": transform, "arch": arch_before, "mep": mep_after}


def reopen(args, folder, scene, saves):
    """The program started afresh on nothing, the saved setup opened through the top bar."""
    day = Day(args.program, folder, saves=saves)
    try:
        day.top_button("[data-top-open-federation]")
        walkthrough.answer_file_dialog("Open federation", scene["setup"])
        models = day.ready(2)
        check([m["name"] for m in models] == [ARCH, MEP], "the reopened setup lists %r" % models)
    except BaseException:
        day.stop()
        raise
    return day


def step_same_scene(day, scene, timings):
    wait_for(lambda: mep_transform(day) == scene["transform"],
             "the reopened setup to place MEP at %r" % scene["transform"], timeout=60)
    check_moved(scene["arch"], element_boxes(day, 1), (0.0, 0.0, 0.0), "the architect's reopened")
    check_moved(scene["mep"], element_boxes(day, 2), (0.0, 0.0, 0.0), "MEP reopened")
    check(day.box() == scene["box"], "the viewport is %r, it was %r" % (day.box(), scene["box"]))
    look_at(day, scene["pose"]["target"],
            [e - t for e, t in zip(scene["pose"]["eye"], scene["pose"]["target"])])
    again, again_data = day.steady("reopened.png")
    width = scene["box"][2]
    share = day_common.differing_share(scene["placed_data"], again_data, width)
    if share > DIFFERING_SHARE:
        raise SmokeFailure("%s differs from %s in %.1f %% of the viewport (see %s)" % (
            again, scene["placed"], 100 * share,
            cache.save_difference(day.work, scene["placed"], again, scene["box"])))
    print("1. reopened: the same placement and boxes; %s matches %s but for %.2f %% of the "
          "viewport" % (again, scene["placed"], 100 * share))
    timings.step("1b. reopen, same scene")


# ---- 2. Inspect ----

def global_ids(day, name, express_ids):
    offset = next(m["offset"] for m in day.hub("models") if m["name"] == name)
    return sorted(offset + e for e in express_ids)


def step_filter(day, arch_file):
    walls = day_common.ids_of(arch_file, WALL_CLASS)
    holders = day_common.property_holders(arch_file, *WALL_FILTER)
    check(holders == walls, "the file's walls %r are not the holders of %r: %r" %
          (walls, WALL_FILTER, holders))
    day.open_side(day.left, "filter")
    wait_for(lambda: day_common.present(day.left, ".filter-panel .filter-add-rule"),
             "the filter panel", timeout=60)
    while day_common.present(day.left, ".filter-rule-remove"):
        click(day.left, ".filter-rule-remove")
    fill(day.left, ".filter-add select", "property")
    click(day.left, ".filter-add-rule")
    rule = ".filter-rule[data-rule-kind=property]"
    wait_for(lambda: day_common.present(day.left, rule + " input.filter-text"),
             "the property rule's fields", timeout=20)
    fill(day.left, rule + " input.filter-text", WALL_FILTER[0], index=0)
    fill(day.left, rule + " input.filter-text", WALL_FILTER[1], index=1)
    fill(day.left, rule + " select", "eq")
    wait_for(lambda: day.left.evaluate("document.querySelectorAll(%s).length" %
                                       json.dumps(rule + " input.filter-text")) == 3,
             "the rule's value field", timeout=20)
    fill(day.left, rule + " input.filter-text", WALL_FILTER[2], index=2)
    click(day.left, ".filter-run")
    result = wait_for(lambda: (lambda v: v if isinstance(v, dict) and isinstance(
        v.get("ids"), list) and not v.get("running") else None)(day.hub("filter.result")),
        "the filter's result in the hub", timeout=60)
    want = global_ids(day, ARCH, walls)
    check(sorted(result["ids"]) == want, "the filter found %r, not the walls %r" %
          (sorted(result["ids"]), want))
    count = day_common.text(day.left, ".filter-count")
    check(str(len(walls)) in count, "the panel counts %r" % count)
    day.shot("filter.png")
    print("2. filter %s/%s = %s: the %d walls (%s)" % (WALL_FILTER + (len(walls), count)))


LEGEND = """[...document.querySelectorAll('.colorize-row')].map(r => ({label: r.dataset.legendValue,
  count: Number(r.querySelector('[data-legend-count]').textContent),
  color: r.querySelector('input[type=color]').value}))"""


def hue_count(data, rgb):
    import colorsys
    want = colorsys.rgb_to_hsv(*(c / 255 for c in rgb))[0]

    def same(r, g, b):
        hh, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
        return s > 0.3 and v > 0.15 and min(abs(hh - want), 1 - abs(hh - want)) < 10 / 360
    return day_common.count_pixels(data[::1], same)


def step_colorize(day, arch_file):
    walls = day_common.ids_of(arch_file, WALL_CLASS)
    _, before = day.steady("before-colour.png")
    day.open_side(day.left, "color")
    wait_for(lambda: day.left.evaluate(
        "(() => { const b = document.querySelector('[data-color-apply]');"
        " return !!b && !b.disabled; })()"), "the colour panel's Apply", timeout=60)
    click(day.left, "[data-color-apply]")
    groups = wait_for(lambda: day.hub("colors.colorize"), "the colour key in the hub",
                      timeout=120)
    rows = wait_for(lambda: day.left.evaluate(LEGEND) or None, "the legend", timeout=60)
    by_label = {r["label"].upper(): r for r in rows}
    check(WALL_CLASS in by_label and by_label[WALL_CLASS]["count"] == len(walls),
          "the wall row of %r does not count the %d walls" % (rows, len(walls)))
    per_colour = {g[0]: sorted(g[1]) for g in groups}
    wall_rgb = int(by_label[WALL_CLASS]["color"][1:], 16)
    check(per_colour.get(wall_rgb) == global_ids(day, ARCH, walls),
          "the hub colours %r in the wall row's colour" % per_colour.get(wall_rgb))
    rgb = tuple(int(by_label[WALL_CLASS]["color"][i:i + 2], 16) for i in (1, 3, 5))
    shot, after = day.steady("colorized.png")
    n_before, n_after = hue_count(before, rgb), hue_count(after, rgb)
    check(n_after > n_before + 2000, "the walls do not take their row's hue: %d pixels, then %d"
          % (n_before, n_after))
    print("2. coloured by class: %d rows, the walls %s, %d pixels of their hue, %d before (%s)"
          % (len(rows), by_label[WALL_CLASS]["color"], n_after, n_before, shot))
    click(day.left, "[data-clear-colors]")
    wait_for(lambda: day.hub("colors.colorize") is None, "the colour key cleared", timeout=30)


def step_labels(day, arch_file):
    door = day_common.ids_of(arch_file, "IFCDOOR")
    check(len(door) == 1, "the file has doors %r" % door)
    box = element_boxes(day, 1)[door[0]]
    centre = [(box[i] + box[i + 3]) / 2 for i in range(3)]
    look_at(day, centre, (3.0, -5.0, 2.5))
    _, before = day.steady("before-labels.png")
    day.open_side(day.left, "labels")
    wait_for(lambda: day_common.present(day.left, "[data-labels-enabled]"), "the labels panel",
             timeout=60)
    fill(day.left, "[data-labels-source]", "type")
    click(day.left, "[data-labels-types]")
    picked = day.left.evaluate("""(function () {
      var hit = null;
      document.querySelectorAll('.labels-type-list label').forEach(function (l) {
        if (l.textContent.trim().toUpperCase() === 'IFCDOOR') hit = l.querySelector('input'); });
      if (!hit) return false;
      if (!hit.checked) hit.click();
      return true; })()""")
    check(picked, "the labels panel offers no door class")
    fill(day.left, ".labels-panel input[type=color]", LABEL_BACKGROUND, "input", index=1)
    click(day.left, "[data-labels-enabled]")

    def drawn():
        shot, data = day.steady("labels.png")
        n = day_common.count_pixels(data, day_common.magenta)
        return (shot, n, data) if n >= 150 else None
    shot, n, data = wait_for(drawn, "the door's label drawn", timeout=60)
    # The camera looks at the door's middle: its label stands by the viewport's centre.
    width, height = day.box()[2], day.box()[3]
    spots = [(i // 3 % width, i // 3 // width) for i in range(0, len(data) - 2, 3)
             if day_common.magenta(data[i], data[i + 1], data[i + 2])]
    cx = sum(x for x, _ in spots) / len(spots)
    cy = sum(y for _, y in spots) / len(spots)
    off = ((cx - width / 2) ** 2 + (cy - height / 2) ** 2) ** 0.5
    check(off <= LABEL_REACH, "the label stands %.0f px from the door's middle" % off)
    check(day_common.count_pixels(before, day_common.magenta) < 20, "magenta before the labels")
    settings = day.left.evaluate("document.querySelector('[data-labels-types]').textContent")
    print("2. the door #%d labelled: %d magenta label pixels %.0f px from its middle; types "
          "button %r (%s)" % (door[0], n, off, settings, shot))
    click(day.left, "[data-labels-enabled]")


RESULT = """(() => { const r = document.querySelector('[data-tables-window]');
  return r ? Object.assign({}, r.dataset) : null; })()"""


def step_table(day, arch_file, saves):
    walls = day_common.ids_of(arch_file, WALL_CLASS)
    volumes = day_common.quantities(arch_file, *QUANTITY)
    want = {day_common.global_id(arch_file, w): volumes[w] for w in walls}
    day.open_side(day.right, "tables")
    wait_for(lambda: day_common.present(day.right, "[data-tables-apply]"), "the tables panel",
             timeout=60)
    fill(day.right, "[data-tables-scope]", "type")
    wait_for(lambda: day_common.present(day.right, "[data-tables-classes]"), "the class field")
    fill(day.right, "[data-tables-classes]", "IfcWallStandardCase")
    fill(day.right, "[data-tables-attr]", "GlobalId")
    click(day.right, "[data-tables-add-attr]")
    fill(day.right, ".tbl-columns .tbl-add:nth-of-type(2) input", QUANTITY[0], index=0)
    fill(day.right, ".tbl-columns .tbl-add:nth-of-type(2) input", QUANTITY[1], index=1)
    wait_for(lambda: day.right.evaluate(
        "(() => { const b = document.querySelectorAll('.tbl-columns .tbl-add:nth-of-type(2)"
        " button')[1]; return !!b && !b.disabled; })()"), "Add quantity enabled", timeout=20)
    day.right.evaluate("document.querySelectorAll('.tbl-columns .tbl-add:nth-of-type(2)"
                       " button')[1].click(), true")
    wait_for(lambda: day.right.evaluate(
        "document.querySelectorAll('[data-tables-column]').length") == 2, "the two columns")
    click(day.right, "[data-tables-apply]")
    wait_for(lambda: (day.right.evaluate(RESULT) or {}).get("resultRows") == str(len(walls)),
             "the %d walls in the table" % len(walls), timeout=60)
    shot = day.shot("table.png")
    click(day.right, '[data-tables-export="csv"]')
    path = day_common.saved_file(saves, "table.csv")
    with open(path, encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    check(rows[0] == ["GlobalId", QUANTITY[1]], "the CSV's header is %r" % rows[0])
    got = {}
    for r in rows[1:]:
        number = re.search(r"-?\d+(?:\.\d+)?", r[1].replace(",", ""))
        check(number, "the row %r has no volume" % r)
        got[r[0]] = float(number.group(0))
    check(sorted(got) == sorted(want), "the CSV's GlobalIds %r are not the walls' %r" %
          (sorted(got), sorted(want)))
    worst = max(abs(got[g] - want[g]) for g in want)
    check(worst <= 0.0015, "a wall's volume in the CSV is %.4f m³ off the file's" % worst)
    print("2. wall table: %d rows, volumes within %.4f m³ of the file's; %s (%s)" %
          (len(got), worst, path, shot))


def step_inspect(day, arch_file, saves, timings):
    step_filter(day, arch_file)
    step_colorize(day, arch_file)
    step_labels(day, arch_file)
    step_table(day, arch_file, saves)
    timings.step("2. filter, colours, labels, table")


# ---- 3. Validate ----

IDS_RESULTS = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.ids-spec'), function (s) {
    return {head: s.querySelector('.ids-spec-head').textContent,
            rows: Array.prototype.map.call(s.querySelectorAll('.ids-entity'), function (e) {
              return [Number(e.getAttribute('data-global-id')), e.className]; })};
  });
})()"""


def step_validate(day, arch_file, standards, timings):
    slabs = day_common.ids_of(arch_file, "IFCSLAB")
    check(len(slabs) == 1, "the file has slabs %r" % slabs)
    slab = global_ids(day, ARCH, slabs)[0]
    box = element_boxes(day, 1)[slabs[0]]
    centre = [(box[i] + box[i + 3]) / 2 for i in range(3)]
    look_at(day, centre, (0.0, -0.5, 25.0), "orthographic")
    _, before = day.steady("before-ids.png")
    red_before = day_common.count_pixels(before, day_common.reddish)
    day.open_side(day.right, "ids")
    wait_for(lambda: day_common.present(day.right, ".ids-load input[type=file]"),
             "the IDS panel", timeout=60)
    day_common.give_file(day.right, ".ids-load input[type=file]",
                         os.path.join(standards, IDS_CASE), "application/xml")
    wait_for(lambda: day_common.text(day.right, ".ids-audit-head") == "IDS file is valid",
             "the audit of the IDS file", timeout=60)
    wait_for(lambda: day.right.evaluate("(function () { var b = document.querySelector("
                                        "'.ids-validate'); return !!b && !b.disabled; })()"),
             "Validate enabled", timeout=30)
    click(day.right, ".ids-validate")
    wait_for(lambda: day_common.text(day.right, ".ids-summary") or
             day_common.text(day.right, ".ids-run-error") or None, "the validation", timeout=120)
    error = day_common.text(day.right, ".ids-run-error")
    check(not error, "the validation failed: %r" % error)
    summary = day_common.text(day.right, ".ids-summary")
    check(re.match(r"1 checked, 0 passed, 1 failed\b", summary), "the summary reads %r" % summary)
    results = day.right.evaluate(IDS_RESULTS)
    check(len(results) == 1 and results[0]["head"].startswith("fail ") and
          [r[0] for r in results[0]["rows"]] == [slab],
          "the panel reads %r, not the slab %d failing" % (results, slab))
    verdicts = wait_for(lambda: day.hub("ids.verdicts"), "the verdicts in the hub", timeout=30)
    failed = [x for s in verdicts.get("specs") or [] for x in s.get("failed") or []]
    check(failed == [slab], "the hub's verdicts fail %r, not the slab %d" % (failed, slab))
    colours = day.hub("colors.ids") or []
    red = [c for c in colours if slab in c[1]]
    check(red and (red[0][0] >> 16) > 200 and (red[0][0] >> 8 & 255) < 100,
          "the slab's IDS colour is %r" % (red,))

    def slab_red():
        shot, data = day.steady("ids.png")
        n = day_common.count_pixels(data, day_common.reddish)
        return (shot, n) if n > red_before + 5000 else None
    shot, n = wait_for(slab_red, "the slab drawn red", timeout=60)
    print("3. %s: %s; the slab #%d failing, %d red pixels from above, %d before (%s)" %
          (os.path.basename(IDS_CASE), summary, slabs[0], n, red_before, shot))
    timings.step("3. IDS")


# ---- 4. Clash ----

def add_model_section(day, name, model):
    before = day.left.evaluate("document.querySelectorAll('.clash-section').length")
    fill(day.left, ".clash-section-name", name)
    fill(day.left, ".clash-section-source", "model")
    wait_for(lambda: day_common.present(day.left, ".clash-section-choice"), "the model choice",
             timeout=20)
    value = day.left.evaluate(
        "(function (n) { var o = Array.prototype.find.call(document.querySelectorAll("
        "'.clash-section-choice option'), function (o) { return o.textContent.indexOf(n) >= 0; });"
        " return o ? o.value : null; })(%s)" % json.dumps(model))
    check(value, "the model choice offers no %s" % model)
    fill(day.left, ".clash-section-choice", value)
    click(day.left, ".clash-section-add")
    wait_for(lambda: day.left.evaluate("document.querySelectorAll('.clash-section').length")
             == before + 1, "the section %s added" % name, timeout=30)


def rgb_of(value):
    return value >> 16 & 255, value >> 8 & 255, value & 255


def step_clash(day, arch_file, mep_file, saves, schemas, pose, timings):
    arch_gids = {day_common.global_id(arch_file, e) for e in arch_file
                 if arch_file[e][1].lstrip().startswith("'")}
    mep_gids = {day_common.global_id(mep_file, e) for e in mep_file
                if mep_file[e][1].lstrip().startswith("'")}
    day.open_side(day.left, "clash")
    wait_for(lambda: day_common.present(day.left, ".clash-section-form"), "the clash panel",
             timeout=60)
    add_model_section(day, "Architecture", ARCH)
    add_model_section(day, "Services", MEP)
    wait_for(lambda: day_common.present(
        day.left, "select.clash-pair-severity[aria-label='Architecture × Services']"),
        "the Architecture × Services cell", timeout=30)
    # The team's rule between the two: ducts keep CLEARANCE m from the architect's elements. The
    # matrix saved as a template, the rule written into it, the template loaded back.
    click(day.left, ".clash-export-template")
    path = day_common.saved_file(saves, "clash-template.json")
    with open(path, encoding="utf-8") as f:
        template = json.load(f)
    ids = [x["id"] for x in template["sections"]]
    check([x["name"] for x in template["sections"]] == ["Architecture", "Services"] and
          [x.get("modelName") for x in template["sections"]] == [ARCH, MEP],
          "the template's sections are %r" % template["sections"])
    template["pairs"] = [{"a": ids[0], "b": ids[1], "severity": "major", "mode": "clearance",
                          "clearance": CLEARANCE}]
    rule = os.path.join(os.path.dirname(saves), "clearance-template.json")
    with open(rule, "w", encoding="utf-8") as f:
        json.dump(template, f, indent=2)
    day_common.give_file(day.left, ".clash-import-template input[type=file]", rule,
                         "application/json")
    wait_for(lambda: day.left.evaluate(
        "(document.querySelector(\"select.clash-pair-severity[aria-label='Architecture ×"
        " Services']\") || {}).value") == "major", "the loaded rule in the matrix", timeout=30)
    click(day.left, ".clash-run")

    def listed():
        error = day_common.text(day.left, ".clash-error")
        check(not error, "the run failed: %s" % error)
        return day.left.evaluate(CLASH_ROWS) or None
    rows = wait_for(listed, "the clashes listed", timeout=180)
    time.sleep(1)
    rows = day.left.evaluate(CLASH_ROWS)
    for r in rows:
        words = r["id"].split(" ")
        sides = {words[2], words[4]}
        check(len(sides & arch_gids) == 1 and len(sides & mep_gids) == 1,
              "the clash %r is not between the two models" % r["id"])
    # MEP stands where its placement put it: where a duct now cuts an element the rule reports
    # a hard clash, elsewhere a clearance one.
    check(all(r["severity"] == "major" and r["status"] in ("clearance", "hard") for r in rows)
          and any(r["status"] == "clearance" for r in rows),
          "the clashes' severities and kinds are %r" % rows)
    day.shot("clashes.png")
    print("4. %d clashes between the models: %r" % (len(rows), [r["sides"] for r in rows][:4]))

    day.close_side(day.right)
    # The whole federation in view before the focus crops it.
    look_at(day, pose["target"], [e - t for e, t in zip(pose["eye"], pose["target"])])
    _, plain = day.steady("before-focus.png")
    click(day.left, ".clash-row-focus")
    wait_for(lambda: day.hub("clash.clip"), "the crop box in the hub", timeout=30)
    ghost = day.hub("clash.ghostExcept")
    check(isinstance(ghost, list) and len(ghost) == 2, "clash.ghostExcept is %r" % (ghost,))

    colours = wait_for(lambda: day.hub("colors.clash"), "the clash's colours in the hub",
                       timeout=30)
    check(sorted(i for _, ids in colours for i in ids) == sorted(ghost) and
          all(day_common.orange(*rgb_of(colours[0][0])) for _ in [0]) and
          day_common.cyan(*rgb_of(colours[1][0])),
          "the clash's sides are coloured %r" % (colours,))
    width = day.box()[2]

    def focused():
        shot, data = day.steady("focused.png")
        if len(data) != len(plain):
            return None
        share = day_common.differing_share(plain, data, width)
        return (shot, share) if share > 0.01 else None
    shot, share = wait_for(focused, "the view cropped to the clash", timeout=60)
    print("4. first clash focused: its sides %s and %s, the view changed in %.1f %% (%s)" %
          (hex(colours[0][0]), hex(colours[1][0]), 100 * share, shot))

    wait_for(lambda: day_common.present(day.left, ".clash-review-status select"),
             "the review of the focused clash", timeout=30)
    key = day.left.evaluate("document.querySelector('.clash-review').getAttribute("
                            "'data-review-key')")
    fill(day.left, ".clash-review-status select", "accepted")
    fill(day.left, ".clash-review-author-input", REVIEW_AUTHOR)
    fill(day.left, ".clash-review-text-input", REVIEW_COMMENT)
    click(day.left, ".clash-review-form button[type=submit]")
    wait_for(lambda: REVIEW_COMMENT in day_common.text(day.left, ".clash-review-comments"),
             "the comment under the review", timeout=30)
    day.shot("reviewed.png")
    click(day.left, ".clash-export-bcf")
    archive = day_common.saved_file(saves, "clashes.bcfzip")
    checked = day_common.validate_bcf(archive, schemas)
    topics = day_common.bcf_topics(archive)
    check(topics and all(t["type"] == "Clash" and len(t["viewpoints"]) == 1 and
                         t["viewpoints"][0] for t in topics),
          "the archive's topics are %r" % topics)
    import zipfile
    with zipfile.ZipFile(archive) as z:
        markups = {n: z.read(n).decode("utf-8") for n in z.namelist() if n.endswith("markup.bcf")}
    reviewed = [n for n, body in markups.items() if REVIEW_COMMENT in body]
    check(len(reviewed) == 1, "the comment is in %d topics" % len(reviewed))
    reviewed_topic = [t for t in topics if reviewed[0].startswith(t["guid"] + "/")]
    print("4. review key %s; %s: %d topics, %d XML files pass xmllint; the reviewed topic %r" %
          (key, os.path.basename(archive), len(topics), len(checked),
           reviewed_topic[0]["title"] if reviewed_topic else reviewed[0]))
    timings.step("4a. clash matrix, focus, review, BCF")
    return archive, topics


def step_import(args, work, scene, archive, topics, timings):
    day = reopen(args, os.path.join(work, "fresh"), scene, os.path.join(work, "fresh-saves"))
    try:
        day.open_side(day.right, "bcf")
        wait_for(lambda: day.right.evaluate(CAPTURE_READY), "the Saved views panel", timeout=60)
        day_common.give_file(day.right, ".bcf-panel input[type=file]", archive)
        titles = wait_for(lambda: (lambda v: v if len(v) == len(topics) else None)(
            day.right.evaluate(BCF_TITLES)), "%d imported views" % len(topics), timeout=60)
        check(titles == [t["title"] for t in topics] or
              sorted(titles) == sorted(t["title"] for t in topics),
              "the imported views %r are not the topics %r" %
              (titles, [t["title"] for t in topics]))
        # Topics of one class pair share a title: the view shown is one of those.
        views = [t["viewpoints"][0] for t in topics if t["title"] == titles[0]]
        _, before = day.steady("before-goto.png")
        click(day.right, ".bcf-goto")
        origin = day.scene_origin()
        found = {}

        def arrived():
            pose = day.pose()
            eye = [e + o for e, o in zip(pose["eye"], origin)]
            direction = day_common.unit([t - e for e, t in zip(pose["eye"], pose["target"])])
            for v in views:
                if all(abs(a - b) <= 0.01 for a, b in zip(eye, v["eye"])) and all(
                        abs(a - b) <= 1e-3 for a, b in zip(direction, day_common.unit(
                            v["direction"]))):
                    found["view"] = v
                    return pose, eye, direction
            return None
        try:
            pose, eye, direction = wait_for(arrived, "the camera at the topic's viewpoint",
                                            timeout=60)
        except SmokeFailure:
            pose = day.pose()
            raise SmokeFailure("after Go to view the camera is %r (origin %r), the viewpoints "
                               "titled %r are %r" % (pose, origin, titles[0], views))
        view = found["view"]
        # The viewpoint looks at a clash of these models: the camera stands by them, not an
        # origin's length away.
        low, high = union(list(scene["arch"].values()) + list(scene["mep"].values()))
        check(all(lo - 2.0 <= e <= hi + 2.0 for e, lo, hi in zip(pose["eye"], low, high)),
              "the restored camera %r stands outside the models' box %r..%r grown by 2 m" %
              (pose["eye"], low, high))
        selection = wait_for(lambda: (lambda s: s if isinstance(s, dict) and (
            s.get("multi") or s.get("selectedId")) else None)(day.hub("selection")),
            "the viewpoint's components selected", timeout=30)
        chosen = selection.get("multi") or [selection.get("selectedId")]
        check(len(chosen) == view["components"], "the view selects %d elements, its viewpoint "
              "%d" % (len(chosen), view["components"]))
        width = day.box()[2]

        def shown():
            shot, data = day.steady("imported.png")
            share = day_common.differing_share(before, data, width) if len(data) == len(
                before) else 1.0
            return (shot, share) if share > 0.05 else None
        shot, share = wait_for(shown, "the viewport to show the topic's view", timeout=60)
        print("4. imported into a fresh start: %d views %r; the first at eye %s looking %s, "
              "%d selected, %.0f %% of the viewport changed (%s)" % (
                  len(titles), titles[:3], ["%.3f" % v for v in eye],
                  ["%.3f" % v for v in direction], len(chosen), 100 * share, shot))
        day.close()
    finally:
        day.stop()
    timings.step("4b. BCF into a fresh start")


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    proj = os.path.join(work, "proj")
    os.makedirs(proj)
    standards = os.path.abspath(args.standards)
    cases = os.path.join(standards, "bcf", "testcases", "IFCs")
    for name in (ARCH, MEP):
        shutil.copyfile(os.path.join(cases, name), os.path.join(proj, name))
    arch_file = day_common.step_entities(os.path.join(proj, ARCH))
    mep_file = day_common.step_entities(os.path.join(proj, MEP))
    timings = Timings()
    scene = step_models(args, work, proj, timings)
    saves = os.path.join(work, "saves")
    day = reopen(args, os.path.join(work, "second"), scene, saves)
    try:
        step_same_scene(day, scene, timings)
        step_inspect(day, arch_file, saves, timings)
        step_validate(day, arch_file, standards, timings)
        archive, topics = step_clash(day, arch_file, mep_file, saves,
                                     os.path.join(standards, "bcf", "2.1"), scene["pose"],
                                     timings)
        day.close()
    except Exception:
        day.shot("failed.png")
        raise
    finally:
        day.stop()
    step_import(args, work, scene, archive, topics, timings)
    timings.whole()


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--work", "--standards"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for rel in (os.path.join("bcf", "testcases", "IFCs", ARCH),
                os.path.join("bcf", "testcases", "IFCs", MEP), IDS_CASE):
        if not os.path.isfile(os.path.join(args.standards, rel)):
            print("SKIPPED: no %s under %s" % (rel, args.standards))
            return SKIP
    if not viewer.vulkan_available():
        print("SKIPPED: no Vulkan driver")
        return SKIP
    try:
        run_smoke(args)
    except Exception as failure:  # the helpers of the other smokes raise their own failures
        import traceback
        traceback.print_exc()
        print("FAILED: %s" % failure)
        eula_smoke.print_logs(args.work)
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)  # progress lines before a failure's, in order
    sys.exit(main())
