#!/usr/bin/env python3
"""A view captured in the Saved views panel is kept on disk, survives a restart and restores.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_saved_views_smoke.py --program build/.../quovix-desktop --work /tmp/sv \
        --models ../shared/ifc/real-models

On lavapipe, with IfcOpenHouse_IFC4.ifc:
1. The south wall is selected and the north wall hidden; the right rail's "bcf" panel shows
   "Saved views"; "Capture current view" adds "View 1" with a JPEG snapshot, and
   native-bcf.json in the configuration folder then holds that view with a perspective camera,
   the south wall's GlobalId as its selection and the north wall's as its one hidden exception
   (captured.png).
2. The camera is moved away, the north wall shown and the roof selected from the left page;
   "Go to view" brings the eye back to where it was captured, selects the south wall again
   and hides the north wall again, in the hub the native viewer follows (restored.png).
   The view also keeps the markup drawn before the capture (an arrow and a revision cloud in
   front of the house): "Go to view" puts them back after they were cleared, and a second
   capture right after ("View 2") holds as many lines as the first, not the outline twice.
3. A second start shows both views again from the file, and a further capture is "View 3"
   (restarted.png).
Without the models or a Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_tree_smoke as tree  # noqa: E402  (start_on, page_of, open_panel, click_js)
import native_viewer_smoke as viewer  # noqa: E402  (check, capture, config_dir)

check = viewer.check
wait_for = viewer.wait_for
HOUSE = "IfcOpenHouse_IFC4.ifc"
# The house's south wall: selected before the capture, its GlobalId then names it in the view.
WALL, WALL_GUID = 40, "3g46_woBL6sugXeY5_WP6n"
# Hidden before the capture and shown again before the restore; any other wall would do.
OTHER_WALL = 221
ROOF = 190

TITLES = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.bcf-view'), function (v) {
    var img = v.querySelector('img.bcf-snapshot');
    return {id: v.getAttribute('data-view-id'),
            title: (v.querySelector('.bcf-view-title') || {}).textContent || '',
            snapshot: img ? img.getAttribute('src').slice(0, 23) : ''};
  });
})()"""

CAPTURE_READY = """(function () {
  var b = document.querySelector('.bcf-capture');
  return !!b && !b.disabled;
})()"""


def stored(work):
    path = os.path.join(viewer.config_dir(work), "native-bcf.json")
    if not os.path.isfile(path):
        return None
    with open(path) as f:
        return json.load(f)


def camera(page):
    reply = page.call("native_spike_camera_pose_get", {}, timeout=60)
    check("ok" in reply, "native_spike_camera_pose_get failed: %r" % (reply,))
    return reply["ok"]


def patch_hidden(page, add=(), remove=()):
    reply = page.call("shared_state_patch_ids",
                      {"key": "hidden.ids", "add": list(add), "remove": list(remove)})
    check("ok" in reply, "shared_state_patch_ids failed: %r" % (reply,))


def guid_of(model, express):
    """An element's GlobalId, read from the model's STEP text."""
    with open(model, errors="replace") as f:
        found = re.search(r"^#%d\s*=\s*\w+\(\s*'([^']{22})'" % express, f.read(), re.MULTILINE)
    check(found, "#%d has no GlobalId in %s" % (express, model))
    return found.group(1)


def drawings(target):
    """An arrow and a revision cloud a little above the camera's target, facing the camera.

    In the document's frame: Y up, a scene point (x, y, z) kept as {x, z, -y}."""
    x, y, z = target

    def at(dx, dy, dz):
        return {"x": x + dx, "y": z + dz, "z": -(y + dy)}

    arrow = {"id": "smoke-arrow", "kind": "arrow", "color": "#1971c2", "size": "l",
             "pts": [at(-3, 0, 2), at(1, 0, 3)], "normal": {"x": 0, "y": 0, "z": -1}}
    cloud = {"id": "smoke-cloud", "kind": "cloud", "color": "#e03131", "size": "l",
             "pts": [at(1.5, 0, 0.5), at(4, 0, 0.5), at(4, 0, 2.5), at(1.5, 0, 2.5)],
             "normal": {"x": 0, "y": 0, "z": -1}, "arc": 0.4}
    return [arrow, cloud]


def set_markup(page, items):
    doc = {"enabled": False, "tool": None, "color": "#1971c2", "size": "l", "items": items,
           "draft": None, "selectedId": None, "textEdit": None}
    reply = page.call("shared_state_set", {"key": "markup", "value": doc})
    check("ok" in reply, "shared_state_set markup failed: %r" % (reply,))


def markup_ids(page):
    return [i.get("id") for i in (tree.hub(page, "markup") or {}).get("items") or []]


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def open_saved_views(program):
    right = wait_for(lambda: tree.page_of(program, "right"), "the right page")
    wait_for(lambda: right.evaluate("!!document.querySelector('[data-panel-id=properties]')"),
             "the right rail")
    tree.open_panel(right, "bcf")
    wait_for(lambda: right.evaluate(CAPTURE_READY), "Capture current view enabled", timeout=60)
    return right


def capture_view(right, count):
    tree.click_js(right, ".bcf-capture")
    return wait_for(lambda: (lambda v: v if len(v) == count else None)(right.evaluate(TITLES)),
                    "%d saved views" % count, timeout=60)


def first_run(args, work, model):
    program, _, left = tree.start_on(args.program, work, model)
    pages = [left]
    try:
        right = open_saved_views(program)
        pages.append(right)
        check("Saved views" in right.evaluate(
            "(document.querySelector('.bcf-panel h2') || {}).textContent || ''"),
            "the panel is not headed Saved views")
        tree.select_by_search(left, "#%d" % WALL)
        wait_for(lambda: (tree.hub(right, "selection") or {}).get("selectedId") == WALL,
                 "the wall selected", timeout=60)
        # Changes made from the left page, so the panel's page hears them as another's.
        patch_hidden(left, add=[OTHER_WALL])
        wait_for(lambda: OTHER_WALL in (tree.hub(right, "hidden.ids") or []),
                 "the other wall hidden", timeout=30)
        other_guid = guid_of(model, OTHER_WALL)
        before = camera(right)
        shapes = drawings(before["target"])
        set_markup(left, shapes)
        wait_for(lambda: markup_ids(right) == ["smoke-arrow", "smoke-cloud"],
                 "the drawings in the hub", timeout=30)
        views = capture_view(right, 1)
        check(views[0]["title"] == "View 1", "the first view is %r" % views[0])
        check(views[0]["snapshot"].startswith("data:image/jpeg"),
              "the snapshot is %r, not a JPEG" % views[0]["snapshot"])
        doc = wait_for(lambda: (lambda d: d if d and d.get("views") else None)(stored(work)),
                       "native-bcf.json with the view", timeout=30)
        check(doc["version"] == 1 and [v["title"] for v in doc["views"]] == ["View 1"],
              "native-bcf.json holds %r" % ([v.get("title") for v in doc["views"]],))
        cam = doc["views"][0]["viewpoint"].get("perspectiveCamera")
        check(cam is not None, "the stored view has no perspective camera")
        components = doc["views"][0]["viewpoint"].get("components") or {}
        check(components.get("selection") == [{"ifcGuid": WALL_GUID}],
              "the view's selection is %r, not the wall" % (components.get("selection"),))
        check(components.get("visibility") == {"defaultVisibility": True,
                                               "exceptions": [{"ifcGuid": other_guid}]},
              "the view's visibility is %r, not all but #%d" %
              (components.get("visibility"), OTHER_WALL))
        kept = (doc["views"][0].get("appState") or {}).get("markup") or []
        check([m.get("id") for m in kept] == ["smoke-arrow", "smoke-cloud"],
              "the view keeps the markup %r" % ([m.get("id") for m in kept],))
        lines = len(doc["views"][0]["viewpoint"].get("lines") or [])
        check(lines > 3, "the view's lines do not carry the drawings: %d" % lines)
        print("captured: %s, eye %r, %d lines, %s" % (
            views[0]["title"], cam["cameraViewPoint"], lines, viewer.capture(work, "captured.png")))

        # Somewhere else, then back through the panel.
        eye, target = before["eye"], before["target"]
        moved = dict(before, eye=[e + 0.5 * (e - t) for e, t in zip(eye, target)])
        reply = right.call("native_spike_camera_pose_set", {"pose": moved}, timeout=60)
        check("ok" in reply, "native_spike_camera_pose_set failed: %r" % (reply,))
        wait_for(lambda: not near(camera(right)["eye"], eye, 1e-3), "the camera moved", 30)
        patch_hidden(left, remove=[OTHER_WALL])
        set_markup(left, [])
        wait_for(lambda: markup_ids(right) == [], "the drawings cleared", timeout=30)
        tree.select_by_search(left, "#%d" % ROOF)
        wait_for(lambda: (tree.hub(right, "selection") or {}).get("selectedId") == ROOF and
                 OTHER_WALL not in (tree.hub(right, "hidden.ids") or []),
                 "the roof selected and the other wall shown", timeout=60)
        tree.click_js(right, ".bcf-goto")
        back = wait_for(lambda: (lambda c: c if near(c["eye"], eye, 1e-3) else None)(
            camera(right)), "the camera back at the saved eye", timeout=60)
        d = [t - e for e, t in zip(back["eye"], back["target"])]
        d0 = [t - e for e, t in zip(eye, target)]
        cos = sum(a * b for a, b in zip(d, d0)) / (math.hypot(*d) * math.hypot(*d0))
        check(cos > 0.9999, "the restored camera looks along %r, not %r" % (d, d0))
        chosen = wait_for(lambda: (lambda s: s if s.get("selectedId") == WALL else None)(
            tree.hub(right, "selection") or {}), "the wall selected again", timeout=30)
        check(chosen.get("multi") in ([], [WALL]), "the restored selection is %r" % (chosen,))
        wait_for(lambda: OTHER_WALL in (tree.hub(right, "hidden.ids") or []),
                 "the other wall hidden again", timeout=30)
        wait_for(lambda: markup_ids(right) == ["smoke-arrow", "smoke-cloud"],
                 "the drawings back", timeout=30)
        check(not tree.hub(right, "notice"), "the restore posted %r" % (tree.hub(right, "notice"),))
        time.sleep(1)
        print("restored: eye %r, %s" % (back["eye"], viewer.capture(work, "restored.png")))
        # The restored view's lines are what the viewer shows besides the drawings; the outline
        # of the drawings among them would come back a second time in the next capture.
        capture_view(right, 2)
        doc = wait_for(lambda: (lambda d: d if d and len(d["views"]) == 2 else None)(
            stored(work)), "native-bcf.json with the second view", timeout=30)
        again = len(doc["views"][1]["viewpoint"].get("lines") or [])
        check(again == lines, "the view captured after the restore has %d lines, not %d" %
              (again, lines))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


def second_run(args, work, model):
    # The open panel widened the window, which the program remembers; the start helpers look
    # for the window at its first size, and its size is not what this checks.
    state = os.path.join(work, "config", "quovix-desktop", "window-state.json")
    if os.path.exists(state):
        os.remove(state)
    program, _, left = tree.start_on(args.program, work, model)
    pages = [left]
    try:
        right = open_saved_views(program)
        pages.append(right)
        views = wait_for(lambda: right.evaluate(TITLES) or None, "the kept views", timeout=60)
        check([v["title"] for v in views] == ["View 1", "View 2"], "after a restart: %r" % views)
        views = capture_view(right, 3)
        check([v["title"] for v in views] == ["View 1", "View 2", "View 3"], "then: %r" % views)
        doc = wait_for(lambda: (lambda d: d if d and len(d["views"]) == 3 else None)(
            stored(work)), "native-bcf.json with all three views", timeout=30)
        print("restarted: %s, %s" % ([v["title"] for v in doc["views"]],
                                     viewer.capture(work, "restarted.png")))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    model = os.path.join(os.path.abspath(args.models), HOUSE)
    first_run(args, work, model)
    second_run(args, work, model)


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (HOUSE,)))
