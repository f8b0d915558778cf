#!/usr/bin/env python3
"""A distance measured across the top of the house's north wall, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_measure_smoke.py --program build/.../quovix-desktop \
        --work /tmp/measure-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, the program started on the model;
commands called from a page:
1. The roofs #189 and #190 hidden (hub "hidden.ids"), the top view ("native_spike_tool"
   "view_top"), then the same view orthographic, 14 m above the house, and the tool
   "measure_distance".
2. Clicks (xdotool) 3 px inside the north-west and north-east top corners of North wall #221
   (world x -5 and 5 m, y 5.18 m) snap to those corners: the last "native-renderer-measure"
   event reports "mode" "measure", "type" "distance", "points" 2, "distance" 10.0 (+-0.001)
   and "delta" [10, 0, 0].
3. In the screenshot (measure.png) the label "10,000.0 mm" shows as an #E8590C box just above
   the projected midpoint of the two corners, where the frame before the clicks had none.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, xdotool)
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

LEFT_PANEL_URL = "native-renderer://localhost/left"
ROOFS = (189, 190)
# North wall #221's outer top corners in world metres (its top face at y 4.82..5.18).
NORTH_WEST = (-5.0, 5.18)
NORTH_EAST = (5.0, 5.18)
INSIDE_PX = 3
VIEW_TARGET = (0.0, 2.5, 1.5)
VIEW_HEIGHT = 14.0
BEFORE, SHOT = "before.png", "measure.png"
# The measurement label's box, #E8590C, as the frame shows it (sRGB).
LABEL_BOX = (0xE8, 0x59, 0x0C)
# Where the label box must lie around the projected midpoint: it is anchored above the point.
LABEL_WINDOW = (-90, -60, 90, 15)  # dx0, dy0, dx1, dy1
LABEL_PIXELS = 150

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def to_scene(point, origin):
    return [point[i] - origin[i] for i in range(len(point))]


def pixel_of(pose, origin, world_xy):
    """The viewport pixel of a world (x, y) under the orthographic camera straight above its
    target (+x to the right, +y up the screen)."""
    width, height = pose["viewport"]["width"], pose["viewport"]["height"]
    target = pose["target"]
    half_h = math.dist(pose["eye"], target) * math.tan(pose["verticalFovRadians"] / 2.0)
    half_w = half_h * width / height
    x, y = to_scene(world_xy, origin[:2])
    return ((0.5 + (x - target[0]) / (2.0 * half_w)) * width,
            (0.5 - (y - target[1]) / (2.0 * half_h)) * height)


def roofs_hidden_top_view(page, viewport):
    page.call("shared_state_patch_ids", {"key": "hidden.ids", "add": list(ROOFS), "remove": []})
    capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
    ok(page.call("native_spike_tool", {"action": "view_top"}), "native_spike_tool")
    top = navigation.settled_pose(page)
    target = to_scene(VIEW_TARGET, origin)
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": top["verticalFovRadians"], "projection": "orthographic",
            "viewport": viewport}
    navigation.set_pose(page, pose)
    print("roofs %r hidden, top view from %.1f m; the federation origin %r" %
          (ROOFS, VIEW_HEIGHT, origin))
    return origin, navigation.settled_pose(page)


def label_pixels(page, work, name, centre):
    path = os.path.join(work, name)
    info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
              "native_spike_screenshot")
    width, height = info["width"], info["height"]
    data = opened.pixels(path, (0, 0, width, height))
    cx, cy = int(round(centre[0])), int(round(centre[1]))
    dx0, dy0, dx1, dy1 = LABEL_WINDOW
    count = 0
    for y in range(max(0, cy + dy0), min(height, cy + dy1)):
        for x in range(max(0, cx + dx0), min(width, cx + dx1)):
            i = (y * width + x) * 3
            if sum(abs(data[i + k] - LABEL_BOX[k]) for k in range(3)) <= 24:
                count += 1
    return count, path


def measure_events(listener):
    return listener.evaluate("window.__smokeMeasure.length ? window.__smokeMeasure : null")


def click_corners(listener, box, corners):
    listener.evaluate(
        "(function () { window.__smokeMeasure = [];"
        " window.__QUOVIX_IPC__.listen('native-renderer-measure',"
        "   function (p) { window.__smokeMeasure.push(p); }); return true; })()")
    for x, y in corners:
        navigation.xdotool("mousemove", str(int(round(box[0] + x))), str(int(round(box[1] + y))))
        time.sleep(0.3)
        navigation.xdotool("click", "1")

        def clicked():
            events = measure_events(listener) or []
            return events if any(e.get("points") for e in events) else None
        viewer.wait_for(clicked, "a measurement event after the click", timeout=30)

    def two_points():
        events = measure_events(listener) or []
        return events[-1] if events and events[-1].get("points") == 2 else None
    try:
        event = viewer.wait_for(two_points, "an event with two measured points", timeout=30)
    except SmokeFailure:
        raise SmokeFailure("the events were %s" % json.dumps(measure_events(listener)))
    print("native-renderer-measure: %s" % json.dumps(event))
    check(event.get("mode") == "measure" and event.get("type") == "distance",
          "the event is not of a distance in measure mode: %r" % (event,))
    check(isinstance(event.get("distance"), (int, float)) and
          abs(event["distance"] - 10.0) <= 0.001, "the distance %r is not 10 m" % (event,))
    delta = event.get("delta")
    check(isinstance(delta, list) and len(delta) == 3 and
          all(abs(delta[i] - (10.0, 0.0, 0.0)[i]) <= 0.001 for i in range(3)),
          "the delta %r is not [10, 0, 0]" % (delta,))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    # The screenshots' paths ride on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             args=(os.path.abspath(args.model), os.path.join(work, BEFORE),
                                   os.path.join(work, SHOT)))
    page = listener = None
    try:
        box = opened.viewport_with_model(program, work)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        listener = opened.wait_for(lambda: viewer._page(program, LEFT_PANEL_URL),
                                   "the left panel's page")
        viewport = navigation.settled_pose(page)["viewport"]

        # 1.
        origin, pose = roofs_hidden_top_view(page, viewport)
        ok(page.call("native_spike_tool", {"action": "measure_distance"}), "native_spike_tool")
        west = pixel_of(pose, origin, NORTH_WEST)
        east = pixel_of(pose, origin, NORTH_EAST)
        middle = ((west[0] + east[0]) / 2.0, (west[1] + east[1]) / 2.0)
        before, _ = label_pixels(page, work, BEFORE, middle)
        # 2. Inside the corners: right of the west one, left of the east one, both below (the
        # wall's top face lies south of its outer edge, down the screen).
        click_corners(listener, box, [(west[0] + INSIDE_PX, west[1] + INSIDE_PX),
                                      (east[0] - INSIDE_PX, east[1] + INSIDE_PX)])
        # 3.
        last = {}

        def label_shown():
            count, path = label_pixels(page, work, SHOT, middle)
            last.update(count=count)
            return (count, path) if count >= LABEL_PIXELS else None
        try:
            count, path = viewer.wait_for(label_shown, "the label's box", timeout=30)
        except SmokeFailure:
            raise SmokeFailure("only %d #E8590C pixels near the midpoint %r" %
                               (last.get("count", 0), middle))
        print("%s: %d #E8590C pixels around the midpoint %r (%d before the clicks)" %
              (path, count, tuple(round(v) for v in middle), before))
        check(before < LABEL_PIXELS // 5, "the label's colour was there before: %d" % before)
        check(program.alive(), "the program ended")
    finally:
        for opened_page in (page, listener):
            if opened_page is not None:
                opened_page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
