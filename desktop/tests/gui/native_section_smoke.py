#!/usr/bin/env python3
"""A horizontal section with caps closes the cut walls of the house, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_section_smoke.py --program build/.../quovix-desktop \
        --work /tmp/section-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, with the stored renderer setting
"unlit" on, the program started on the model; commands called from a page:
1. A section plane through z = 1.5 m with caps on ("native_spike_oriented_section", anchored
   at that height; scene coordinates are world minus the federation origin of
   "native_bcf_capture"), then the top view ("native_spike_tool" "view_top") in the
   orthographic projection, 12 m above the house.
2. In the screenshot (section.png) the band of North wall #221 (world x -5..5 m,
   y 4.82..5.18 m), projected with the renderer's camera and taken 1 px in from its edges,
   reads one colour everywhere: that of its centre, the caps' warm orange, unlike the
   background.
3. A click in the band's centre selects #221: the event "native-renderer-selection" names
   {"id": 221} and the hub's "selection" names 221.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, ok, xdotool, names)
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

LEFT_PANEL_URL = "native-renderer://localhost/left"
NORTH_WALL = 221
# The wall's cut at 1.5 m in world metres: x from -5 to 5, y from 4.82 to 5.18.
BAND = ((-5.0, 4.82), (5.0, 5.18))
SECTION_HEIGHT = 1.5
# The top view: 12 m above the middle of the house.
VIEW_TARGET = (0.0, 2.5, SECTION_HEIGHT)
VIEW_HEIGHT = 12.0
SHOT = "section.png"
# The caps' orange (230, 166, 76) as the frame shows it is warm: red well above blue, unlike the
# pale grey inside of a hollow wall.
WARM = 40
# The dark theme's clear colour, #14161A.
DARK_BACKGROUND = (0x14, 0x16, 0x1A)

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def to_scene(point, origin):
    return [point[i] - origin[i] for i in range(3)]


def band_pixels(pose, origin):
    """The band's pixel rectangle (x0, y0, x1, y1), exclusive ends, 1 px in from its edges:
    the renderer's orthographic camera straight above its target (yaw -pi/2: +x to the right,
    +y up the screen), half height distance x tan(fov / 2)."""
    width, height = pose["viewport"]["width"], pose["viewport"]["height"]
    target = pose["target"]
    distance = math.dist(pose["eye"], pose["target"])
    half_h = distance * math.tan(pose["verticalFovRadians"] / 2.0)
    half_w = half_h * width / height

    def pixel(world):
        x, y, _ = to_scene((world[0], world[1], SECTION_HEIGHT), origin)
        return ((0.5 + (x - target[0]) / (2.0 * half_w)) * width,
                (0.5 - (y - target[1]) / (2.0 * half_h)) * height)
    (ax, ay), (bx, by) = pixel(BAND[0]), pixel(BAND[1])
    left, right = min(ax, bx), max(ax, bx)
    top, bottom = min(ay, by), max(ay, by)
    # Pixels wholly inside, then one more in from each edge.
    return (math.ceil(left) + 1, math.ceil(top) + 1, math.floor(right) - 1,
            math.floor(bottom) - 1)


def rgb_at(data, width, x, y):
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def distance3(a, b):
    return sum(abs(a[i] - b[i]) for i in range(3))


def section_and_top_view(page, viewport):
    capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
    point = to_scene((0.0, 0.0, SECTION_HEIGHT), origin)
    ok(page.call("native_spike_oriented_section",
                 {"normal": [0.0, 0.0, 1.0], "point": point, "fraction": 0.5, "flip": False,
                  "caps": True}), "native_spike_oriented_section")
    ok(page.call("native_spike_tool", {"action": "view_top"}), "native_spike_tool")
    top = navigation.settled_pose(page)
    eye, target = top["eye"], top["target"]
    check(abs(eye[0] - target[0]) < 1e-3 and abs(eye[1] - target[1]) < 1e-3 and
          eye[2] > target[2], "view_top does not look straight down: %r" % (top,))
    # The same view, orthographic and nearer, so that the wall's band is some pixels wide.
    target = to_scene(VIEW_TARGET, origin)
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": top["verticalFovRadians"], "projection": "orthographic",
            "viewport": viewport}
    navigation.set_pose(page, pose)
    print("section at z = %.2f m with caps, top view from %.1f m; the federation origin %r" %
          (SECTION_HEIGHT, VIEW_HEIGHT, origin))
    return origin, navigation.settled_pose(page)


def uniform_band(page, work, pose, origin, drawn_over=()):
    """The screenshot once the band reads one colour (the caps arrive a few frames after the
    plane), with the band's rectangle, centre and colour. Pixels of a colour in `drawn_over`
    (lines drawn over the scene) do not count."""
    path = os.path.join(work, SHOT)
    x0, y0, x1, y1 = band_pixels(pose, origin)
    check(x1 - x0 >= 20 and y1 - y0 >= 3, "the band is too small to judge: %r" %
          ((x0, y0, x1, y1),))
    centre = ((x0 + x1) // 2, (y0 + y1) // 2)
    last = {}

    def one_colour():
        info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
                  "native_spike_screenshot")
        width, height = info["width"], info["height"]
        check(0 <= x0 and x1 <= width and 0 <= y0 and y1 <= height,
              "the band %r lies outside the %dx%d screenshot" % ((x0, y0, x1, y1), width, height))
        data = opened.pixels(path, (0, 0, width, height))
        want = rgb_at(data, width, *centre)
        odd = [(x, y, rgb_at(data, width, x, y)) for y in range(y0, y1) for x in range(x0, x1)
               if rgb_at(data, width, x, y) not in (want, *drawn_over)]
        last.update(want=want, odd=odd, corner=rgb_at(data, width, 0, 0))
        return (want, last["corner"]) if not odd and want[0] - want[2] >= WARM else None
    try:
        want, corner = viewer.wait_for(one_colour, "the band to show the caps", timeout=30)
    except SmokeFailure:
        raise SmokeFailure("the band never read the caps' colour: centre %r, %d pixels of "
                           "another colour, first %r" %
                           (last.get("want"), len(last.get("odd", [])), last.get("odd", [])[:5]))
    print("%s: band x %d..%d, y %d..%d reads %r everywhere (the corner %r)" %
          (path, x0, x1 - 1, y0, y1 - 1, want, corner))
    check(distance3(want, DARK_BACKGROUND) > 60 and distance3(want, corner) > 60,
          "the band's colour %r is too near the background %r" % (want, corner))
    return centre


def click_selects_wall(page, listener, screen_at):
    listener.evaluate(
        "(function () { window.__smokeSelection = [];"
        " window.__QUOVIX_IPC__.listen('native-renderer-selection',"
        "   function (p) { window.__smokeSelection.push(p); }); return true; })()")
    x, y = screen_at
    navigation.xdotool("mousemove", str(x), str(y))
    time.sleep(0.2)
    navigation.xdotool("click", "1")
    events = viewer.wait_for(
        lambda: listener.evaluate(
            "window.__smokeSelection.length ? window.__smokeSelection : null"),
        "the event native-renderer-selection", timeout=20)
    print("native-renderer-selection: %s" % json.dumps(events))
    check(any(isinstance(e, dict) and e.get("id") == NORTH_WALL for e in events),
          "the click selected %r, not {\"id\": %d}" % (events, NORTH_WALL))
    hub = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    selection = hub.get("selection") if isinstance(hub, dict) else None
    print("hub selection: %s" % json.dumps(selection))
    check(navigation.names(selection, NORTH_WALL), "the hub's selection %r does not name %d" %
          (selection, NORTH_WALL))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    config = viewer.config_dir(work)
    # Unlit, so that the caps show their own colour.
    with open(os.path.join(config, "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    # The screenshot's path rides on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             args=(os.path.abspath(args.model), os.path.join(work, SHOT)))
    page = listener = None
    try:
        box = opened.viewport_with_model(program, work)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        listener = opened.wait_for(lambda: viewer._page(program, LEFT_PANEL_URL),
                                   "the left panel's page")
        viewport = navigation.settled_pose(page)["viewport"]

        # 1.
        origin, pose = section_and_top_view(page, viewport)
        # 2.
        cx, cy = uniform_band(page, work, pose, origin)
        # 3.
        click_selects_wall(page, listener, (box[0] + cx, box[1] + cy))
        check(program.alive(), "the program ended")
    finally:
        for opened_page in (page, listener):
            if opened_page is not None:
                opened_page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
