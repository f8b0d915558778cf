#!/usr/bin/env python3
"""A coordinator's first measurement: a facade measured corner to corner from above, on the
real program in its standard layout, with what each point snapped to shown in the Measure window.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 first_hour_measure_smoke.py --program build/.../quovix-desktop \
        --work /tmp/first-hour-measure --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the app layout (the viewport with the front end's strips around it), the
program started on the model; every step goes through the strips a user clicks:
1. The views list's "top" and the projection button: straight down, orthographic. The tool
   strip's Measure opens the Measure window.
2. The pointer 3 px inside the north-west top corner of North wall #221 while the roofs cover
   it: the window's "Snap" row names what the renderer snaps to on the roof there (the automation
   ray cast's kind), not the wall's corner. The roofs #189 and #190 hidden (hub "hidden.ids", as
   the tree's eye does), the same spot reads "Vertex".
3. Clicks 3 px inside the wall's north-west and north-east top corners: the last
   "native-renderer-measure" event reports two points 10 m apart, the corners' distance, to
   0.1 mm; the window reads "10,000.0 mm", its points snapped to "Vertex · Vertex", and the
   screen shows it (first-hour-measure.png).
4. The same view set as a camera pose (what a saved viewpoint or the automation API does): a
   ray cast on the middle of the wall's top hits it at its height, 3 m, to 0.01 mm, and starts
   in front of the model rather than far behind the eye.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402  (Page)
import native_measure_smoke as measure  # noqa: E402  (to_scene, pixel_of, measure_events)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, xdotool)
import native_open_smoke as opened  # noqa: E402  (loaded, model_smoke_main, wait_for)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window)

TOOLS_URL = "quovix://localhost/index.html?panel=tools"
MEASURE_WINDOW_URL = "quovix://localhost/index.html?panel=tool&tool=markup"
ROOFS = (189, 190)
NORTH_WEST = (-5.0, 5.18, 3.0)
NORTH_EAST = (5.0, 5.18, 3.0)
INSIDE_PX = 3
# The viewport of the app layout in its 1400 x 900 window: below the top and tools strips,
# right of the left rail (native_viewer_smoke checks the same rectangle).
VIEWPORT_LEFT, VIEWPORT_TOP = 44, 92
# The middle of the wall's top face (y 4.82 to 5.18 m), and its height.
WALL_TOP_POINT = (0.0, 5.0)
WALL_TOP = 3.0
WALL = 221
SHOT = "first-hour-measure.png"

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def page_of(program, url):
    return opened.wait_for(lambda: viewer._page(program, url), "the page " + url, timeout=60)


def text_of(page, selector):
    return page.evaluate(
        "(function () { var e = document.querySelector(%s);"
        " return e ? e.textContent : null; })()" % json.dumps(selector))


def top_orthographic(page, tools):
    """The views list's "top" and the projection button, as a user picks them."""
    tools.evaluate(
        "(function () { var s = document.querySelector('[data-native-views]');"
        " s.value = 'top'; s.dispatchEvent(new Event('change', {bubbles: true}));"
        " document.querySelector('[data-native-projection]').click(); return true; })()")

    def straight_down():
        pose = navigation.settled_pose(page)
        eye, target = pose["eye"], pose["target"]
        down = (abs(eye[0] - target[0]) < 1e-4 and abs(eye[1] - target[1]) < 1e-4 and
                eye[2] > target[2])
        return pose if down and pose["projection"] == "orthographic" else None
    return opened.wait_for(straight_down, "the top view in orthographic projection", timeout=30)


def window_pixel(box, pose, origin, corner, inward):
    """The screen pixel `INSIDE_PX` inside a corner of the wall's top, towards the house
    (`inward`: the signs along x and y in the view, +x right, +y down the screen). Whole
    pixels: the pointer takes them, and a ray cast at one hits where the pointer snaps."""
    x, y = measure.pixel_of(pose, origin, corner[:2])
    return (int(box[0] + x) + inward[0] * INSIDE_PX, int(box[1] + y) + inward[1] * INSIDE_PX)


def hover(window, at, expected, work):
    """Moves the pointer to `at` until the Measure window's "Snap" row reads `expected`."""
    navigation.xdotool("mousemove", str(at[0]), str(at[1]))
    last = {}

    def shown():
        last["text"] = text_of(window, "[data-measure-snap] .tool-value")
        return last["text"] if last["text"] == expected else None
    try:
        return opened.wait_for(shown, "the Snap row to read " + expected, timeout=20)
    except SmokeFailure:
        shot = viewer.capture(work, "hover-failed.png")
        raise SmokeFailure("the Snap row reads %r at %r, not %r (%s)" %
                           (last.get("text"), at, expected, shot))


def listen(page):
    page.evaluate(
        "(function () { window.__smokeMeasure = [];"
        " window.__QUOVIX_IPC__.listen('native-renderer-measure',"
        "   function (p) { window.__smokeMeasure.push(p); }); return true; })()")


def measure_corners(window, listener, at_west, at_east, work):
    for at in (at_west, at_east):
        hover(window, at, "Vertex", work)
        # The row may have read so before the pointer came: the renderer takes the move first.
        time.sleep(0.5)
        count = len(measure.measure_events(listener) or [])
        navigation.xdotool("click", "1")
        opened.wait_for(lambda: len(measure.measure_events(listener) or []) > count,
                        "the click's measurement event", timeout=20)

    def two_points():
        events = measure.measure_events(listener) or []
        return events[-1] if events and events[-1].get("points") == 2 else None
    try:
        event = opened.wait_for(two_points, "an event with two measured points", timeout=30)
    except SmokeFailure:
        raise SmokeFailure("the events were %s" % json.dumps(measure.measure_events(listener)))
    print("native-renderer-measure: %s" % json.dumps(event))
    expected = math.dist(NORTH_WEST, NORTH_EAST)
    check(event.get("type") == "distance" and isinstance(event.get("distance"), (int, float)),
          "no distance measured: %r" % (event,))
    check(abs(event["distance"] - expected) <= 1e-4,
          "the corners measure %.5f m, not %.4f m" % (event["distance"], expected))
    delta = event.get("delta") or [None] * 3
    check(all(isinstance(d, (int, float)) for d in delta) and
          abs(delta[0] - expected) <= 1e-4 and abs(delta[1]) <= 1e-4 and abs(delta[2]) <= 1e-4,
          "the legs %r are not [%.1f, 0, 0]" % (delta, expected))

    def window_reads():
        distance = text_of(window, "[data-measure-distance] .tool-value")
        snapped = text_of(window, "[data-measure-snapped] .tool-value")
        return (distance, snapped) if distance and snapped else None
    distance, snapped = opened.wait_for(window_reads, "the Measure window's result", timeout=20)
    print("the Measure window: distance %r, points snapped to %r" % (distance, snapped))
    check(distance == "10,000.0 mm", "the window reads %r" % distance)
    check(snapped == "Vertex · Vertex", "the points snapped to %r" % snapped)


def posed_ray(page, pose, origin):
    """The top view again as a camera pose: a ray on the wall's top hits it where it lies."""
    navigation.set_pose(page, {k: pose[k] for k in ("version", "coordinateSpace", "eye", "target",
                                                    "verticalFovRadians", "projection",
                                                    "viewport")})
    posed = navigation.settled_pose(page)
    x, y = measure.pixel_of(posed, origin, WALL_TOP_POINT)
    # The ray cast takes window pixels.
    hit = ok(page.call("native_spike_raycast", {"x": VIEWPORT_LEFT + x, "y": VIEWPORT_TOP + y}),
             "native_spike_raycast")
    check(hit is not None and hit["entity"] == WALL, "the ray missed wall #%d: %r" % (WALL, hit))
    z = hit["point"][2] + origin[2]
    print("after the pose: the ray hits wall #%d %.3f m from its start, at z %.6f m" %
          (hit["entity"], hit["distance"], z))
    check(abs(z - WALL_TOP) <= 1e-5, "the wall's top is hit at z %.6f m, not %.1f m" %
          (z, WALL_TOP))
    check(hit["distance"] < math.dist(posed["eye"], posed["target"]) + 20.0,
          "the ray started %.1f m away from what it hit" % hit["distance"])


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    # The screenshot's path rides on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(os.path.abspath(args.model), os.path.join(work, SHOT)))
    pages = []
    try:
        _, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
        opened.wait_for(lambda: opened.loaded(program, 1), "the load to drain and the camera fit")
        page = page_of(program, mode_smoke.MAIN_URL)
        pages.append(page)
        tools = page_of(program, TOOLS_URL)
        pages.append(tools)
        viewport = navigation.settled_pose(page)["viewport"]
        check((viewport["width"], viewport["height"]) == (1312, 776),
              "the viewport is %r, not the app layout's 1312 x 776" % (viewport,))
        box = (ox + VIEWPORT_LEFT, oy + VIEWPORT_TOP)
        capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
        origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]

        # 1.
        pose = top_orthographic(page, tools)
        print("top view, orthographic, %.1f m above its target" %
              math.dist(pose["eye"], pose["target"]))
        tools.evaluate("(function () { document.querySelector('[data-native-measure]').click();"
                       " return true; })()")
        window = page_of(program, MEASURE_WINDOW_URL)
        pages.append(window)
        listen(window)
        corners = [measure.to_scene(c, origin) for c in (NORTH_WEST, NORTH_EAST)]
        west = window_pixel(box, pose, origin, NORTH_WEST, (1, 1))
        east = window_pixel(box, pose, origin, NORTH_EAST, (-1, 1))
        print("the wall's corners %r at screen pixels %r and %r" % (corners, west, east))

        # 2. The window hears of the snap when its kind changes: once its controls are up, from
        # the empty corner of the viewport, where nothing is under the cursor, onto the roof.
        opened.wait_for(lambda: text_of(window, '[data-tool-controls="measure"]') is not None,
                        "the Measure window's controls", timeout=30)
        navigation.xdotool("mousemove", str(box[0] + 10), str(box[1] + 10))
        time.sleep(0.5)
        roof = ok(page.call("native_spike_raycast", {"x": west[0] - ox, "y": west[1] - oy}),
                  "native_spike_raycast")
        check(roof is not None and roof["entity"] in ROOFS,
              "the roofs are not over the wall's corner: %r" % (roof,))
        check(roof["snap_kind"] != "vertex" or
              math.dist([roof["snap_point"][i] + origin[i] for i in range(3)], NORTH_WEST) > 0.01,
              "the roof snaps to the wall's corner: %r" % (roof,))
        print("under the roofs: %s, as the renderer snaps to roof #%d there" %
              (hover(window, west, roof["snap_kind"].capitalize(), work), roof["entity"]))
        ok(page.call("shared_state_patch_ids", {"key": "hidden.ids", "add": list(ROOFS),
                                                "remove": []}), "shared_state_patch_ids")
        # The snap under a still pointer is not cast again: the pointer moves by a pixel.
        print("the roofs hidden: %s" % hover(window, (west[0] + 1, west[1]), "Vertex", work))

        # 3.
        measure_corners(window, window, west, east, work)
        # Off the model, so that no preview follows the pointer in the picture.
        hover(window, (box[0] + 10, box[1] + 700), "No surface under the cursor", work)
        time.sleep(1.0)
        shot = viewer.capture(work, SHOT)
        print("screenshot: " + shot)

        # 4.
        posed_ray(page, pose, origin)
        check(program.alive(), "the program ended")
    finally:
        for opened_page in pages:
            opened_page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
