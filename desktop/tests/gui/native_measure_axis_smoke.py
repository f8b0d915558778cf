#!/usr/bin/env python3
"""The measure tool's axis kind on a real model: the second click measures to a grid axis only
within 12 pixels of it.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_measure_axis_smoke.py --program build/.../quovix-desktop \
        --work /tmp/measure-axis --model "../shared/ifc/real-models/ISSUE_021_Mini Project.ifc"

On lavapipe, in the diagnostic layout and the dark theme, the program started on the model (its
load sets the federation origin); commands called from a page:
1. The view from straight above the fitted target, orthographic, and one grid axis set for the
   model ("native_grids_set") and shown, running across the view 2 m north of the target.
2. "measure_axis"; a click (xdotool) on the model at the middle of the view is the first point.
   A second click 11 px off the axis's line measures to it: the next "native-renderer-measure"
   event counts one more complete axis measurement and no point in progress (axis.png).
3. Again a first point, and a second click 13 px off the line: no measurement is completed and
   the first point stays.
4. "measure_project": on a flat element found by ray casts up a column of the view, a
   second click 11 px below its top edge measures to the edge (edge.png), one 13 px below does
   not.
5. "measure_bolt" with nothing selected: a click on the model (no fastener) selects what it hits
   and measures nothing: no point, no completed measurement.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_grids_smoke as grids  # noqa: E402  (the_house)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, xdotool)
import native_open_smoke as opened  # noqa: E402  (viewport_with_model, model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

LEFT_PANEL_URL = "native-renderer://localhost/left"
KEY = "axis-smoke"
NORTH = 2.0  # the axis's distance north of the view's target, in metres
VIEW_HEIGHT = 60.0
REACH_PX = 12
SHOT = "axis.png"
EDGE_SHOT = "edge.png"

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def top_view(page, viewport):
    """Straight down at the fitted target, orthographic; the pose placed and the metres a pixel."""
    ok(page.call("native_spike_tool", {"action": "view_top"}), "native_spike_tool")
    top = navigation.settled_pose(page)
    target = top["target"]
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": top["verticalFovRadians"], "projection": "orthographic",
            "viewport": viewport}
    navigation.set_pose(page, pose)
    placed = navigation.settled_pose(page)
    half_h = math.dist(placed["eye"], placed["target"]) * \
        math.tan(placed["verticalFovRadians"] / 2.0)
    return placed, 2.0 * half_h / viewport["height"]


def set_axis(page, target, origin, span):
    """One axis along x, NORTH metres north of `target` (scene coordinates), in world terms."""
    number, path, scene, revision = grids.the_house(page)
    y = target[1] + NORTH + origin[1]
    z = target[2] + origin[2]
    bucket = {"key": KEY, "label": "Axis", "labels": [],
              "lines": [[target[0] - span + origin[0], y, z],
                        [target[0] + span + origin[0], y, z]]}
    ok(page.call("native_grids_set", {"model": number, "path": path, "scene": scene,
                                      "revision": revision, "buckets": [bucket]}),
       "native_grids_set")
    ok(page.call("shared_state_set", {"key": "native.grids.controls",
                                      "value": {"visible": [KEY]}}), "shared_state_set")


def hub_value(page, key):
    snapshot = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    entry = snapshot.get(key) if isinstance(snapshot, dict) else None
    return entry.get("value") if isinstance(entry, dict) else None


def events(listener):
    return listener.evaluate("window.__smokeMeasure.slice()") or []


def click(box, x, y):
    navigation.xdotool("mousemove", str(int(round(box[0] + x))), str(int(round(box[1] + y))))
    time.sleep(0.3)
    navigation.xdotool("click", "1")


def ray(page, box, x, y):
    return ok(page.call("native_spike_raycast", {"x": box[0] + x, "y": box[1] + y}),
              "native_spike_raycast")


def panel_edge(page, box, centre, metres_per_px):
    """Going up a few columns right of the view's middle, a flat element facing up whose top
    edge runs across the column with nothing else of it (no vertex, no other edge) within 16 px
    of the rows 11 and 13 px below that edge: the column and, by pixel distance from the edge,
    those rows."""
    for dx in (60, 100, 140, 180):
        found = panel_edge_in(page, box, int(centre[0]) + dx, int(centre[1]), metres_per_px)
        if found is not None:
            return found
    return None


def panel_edge_in(page, box, column, start, metres_per_px):
    # Rows are cast one by one going up; an element's run of rows is judged once the row above
    # it shows something else, so the walk stops at the first good one.
    hits = {}
    run_bottom = start
    for row in range(start, 0, -1):
        hits[row] = ray(page, box, column, row)
        below = hits.get(row + 1)
        if row == start or (hits[row] or {}).get("entity") == (below or {}).get("entity"):
            continue
        found = judged(page, box, column, row + 1, run_bottom, hits, metres_per_px)
        if found is not None:
            return found
        run_bottom = row
    return None


def judged(page, box, column, top, bottom, hits, metres_per_px):
    """The rows 11 and 13 px below the top edge of the element drawn on rows top..bottom, when
    it is flat, faces up, spans 30 rows and ends nowhere within 16 px beside them."""
    hit = hits[top]
    if not hit or bottom - top + 1 < 30 or abs(hit["normal"][2]) < 0.99:
        return None
    entity = hit["entity"]
    # The edge lies on the boundary with the row above `top`.
    edge_y = hit["point"][1] + 0.5 * metres_per_px
    by_distance = {}
    for r in range(top, top + 30):
        px = (edge_y - hits[r]["point"][1]) / metres_per_px
        for want in (REACH_PX - 1, REACH_PX + 1):
            if abs(px - want) <= 0.5 and want not in by_distance:
                by_distance[want] = r
    if len(by_distance) < 2:
        return None
    clean = all((ray(page, box, column + dx, by_distance[w]) or {}).get("entity") == entity
                for w in by_distance for dx in (-16, 16))
    return (column, by_distance) if clean else None


def first_point(listener, box, centre):
    """A click on the model at the view's middle, answered by an event of one point."""
    listener.evaluate("window.__smokeMeasure = [], true")
    click(box, *centre)
    return viewer.wait_for(lambda: (lambda e: e[-1] if e and e[-1].get("points") == 1 else None)(
        events(listener)), "the first point's event", timeout=30)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             # A path-taking command writes only where the user named one.
                             args=(os.path.abspath(args.model), os.path.join(work, SHOT),
                                   os.path.join(work, EDGE_SHOT)))
    page = listener = None
    try:
        box = opened.viewport_with_model(program, work, "model.png")
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        listener = opened.wait_for(lambda: viewer._page(program, LEFT_PANEL_URL),
                                   "the left panel's page")
        listener.evaluate(
            "(function () { window.__smokeMeasure = [];"
            " window.__QUOVIX_IPC__.listen('native-renderer-measure',"
            "   function (p) { window.__smokeMeasure.push(p); }); return true; })()")
        viewport = navigation.settled_pose(page)["viewport"]
        capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
        origin = capture.get("scene", {}).get("origin")
        check(isinstance(origin, list) and len(origin) == 3, "no federation origin: %r" %
              (capture.get("scene"),))

        # 1.
        pose, metres_per_px = top_view(page, viewport)
        set_axis(page, pose["target"], origin, metres_per_px * viewport["width"])
        centre = (viewport["width"] / 2.0, viewport["height"] / 2.0)
        axis_row = centre[1] - NORTH / metres_per_px
        print("top view, %.4f m a pixel; the axis at row %.1f; the federation origin %r" %
              (metres_per_px, axis_row, origin))
        ok(page.call("native_spike_tool", {"action": "measure_axis"}), "native_spike_tool")

        # 2. 11 px towards the target from the axis: taken.
        done = first_point(listener, box, centre).get("complete", 0)
        click(box, centre[0], axis_row + (REACH_PX - 1))
        try:
            taken = viewer.wait_for(
                lambda: (lambda e: e[-1] if e and e[-1].get("complete") == done + 1 else None)(
                    events(listener)), "a measurement to the axis", timeout=30)
        except SmokeFailure:
            raise SmokeFailure("no measurement after a click 11 px off the axis: %s" %
                               json.dumps(events(listener)))
        print("11 px: %s" % json.dumps(taken))
        check(taken.get("type") == "axis" and taken.get("points") == 0,
              "the event after the axis is not a finished axis measurement: %r" % (taken,))
        shot = ok(page.call("native_spike_screenshot", {"path": os.path.join(work, SHOT)},
                            timeout=30), "native_spike_screenshot")
        print("%s: %dx%d, the axis measurement drawn" % (SHOT, shot["width"], shot["height"]))

        # 3. 13 px: nothing, and the first point stays.
        done = first_point(listener, box, centre).get("complete", 0)
        click(box, centre[0], axis_row + (REACH_PX + 1))
        time.sleep(3.0)
        after = events(listener)
        check(not any(e.get("complete", 0) > done for e in after),
              "a click 13 px off the axis measured: %s" % json.dumps(after))
        check(after and after[-1].get("points") == 1,
              "the first point did not stay: %s" % json.dumps(after))
        print("13 px: %d events, no measurement, the first point kept" % len(after))

        # 4. The projection kind measures to an edge near its second click: 11 px from a
        # panel's long edge it is taken, 13 px not.
        ok(page.call("native_spike_tool", {"action": "measure_project"}), "native_spike_tool")
        found = panel_edge(page, box, centre, metres_per_px)
        check(found is not None, "no panel with a clean long edge above the view's middle")
        column, rows = found
        for pixels, taken in ((REACH_PX - 1, True), (REACH_PX + 1, False)):
            done = first_point(listener, box, centre).get("complete", 0)
            click(box, column, rows[pixels])
            if taken:
                viewer.wait_for(lambda: any(e.get("complete", 0) > done for e in events(listener)),
                                "a measurement to the edge %d px away" % pixels, timeout=30)
                ok(page.call("native_spike_screenshot", {"path": os.path.join(work, EDGE_SHOT)},
                             timeout=30), "native_spike_screenshot")
            else:
                time.sleep(3.0)
                check(not any(e.get("complete", 0) > done for e in events(listener)),
                      "a click %d px from the edge measured: %s" %
                      (pixels, json.dumps(events(listener))))
            print("edge %d px: %s" % (pixels, "taken" if taken else "not taken"))
        ok(page.call("native_spike_tool", {"action": "clear_measure"}), "native_spike_tool")
        done = 0  # the clear leaves no measurement

        # 5. The bolt kind with no fastener taken: a click on an element that is no fastener
        # selects it and measures nothing.
        ok(page.call("shared_state_set", {"key": "selection", "value": {
            "selectedId": None, "multi": [], "groupIds": [], "frameSeq": 0,
            "selectedFileModelId": None}}), "shared_state_set")
        ok(page.call("native_spike_tool", {"action": "measure_bolt"}), "native_spike_tool")
        listener.evaluate("window.__smokeMeasure = [], true")
        click(box, *centre)
        selected = viewer.wait_for(
            lambda: (hub_value(page, "selection") or {}).get("selectedId"),
            "the clicked element selected", timeout=30)
        time.sleep(2.0)
        bolt = events(listener)
        check(bolt and all(e.get("type") == "bolt" for e in bolt),
              "no bolt events after the click: %s" % json.dumps(bolt))
        check(not any(e.get("complete", 0) > done or e.get("points", 0) > 0 for e in bolt),
              "the bolt click measured: %s" % json.dumps(bolt))
        print("bolt: element %r selected, nothing measured (%s)" % (selected, json.dumps(bolt[-1])))
        check(program.alive(), "the program ended")
    finally:
        for opened_page in (page, listener):
            if opened_page is not None:
                opened_page.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
