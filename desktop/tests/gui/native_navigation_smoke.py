#!/usr/bin/env python3
"""The mouse in the native viewport orbits, zooms and picks, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_navigation_smoke.py --program build/.../quovix-desktop \
        --work /tmp/navigation-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout, with the stored renderer setting "unlit" on, the program
started on the model; camera poses read and set, screenshots taken and events listened to from
a page as the page calls commands (through WebKit's remote inspector):
1. A left drag of 200 px across the viewport's centre, in steps, turns the azimuth of
   eye - target by -1.2 rad (within 0.01) and keeps its length.
2. One wheel notch up multiplies that length by e^-0.12.
3. A pose from 20 m straight above the IFC point (0, 1, 0) m (scene coordinates are world
   minus the federation origin of "native_bcf_capture"): the ray through the viewport's centre
   ("native_spike_raycast") hits the South roof, express id 189; then a click there:
   the event "native-renderer-selection" names {"id": 189} (the South roof), the hub's
   "selection" names 189, and the viewport's centre pixel, plain before the click, shows the
   selection tint after it.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (capture, viewer_window, _page)

LEFT_PANEL_URL = "native-renderer://localhost/left"
DRAG_PX = 200
DRAG_STEP_PX = 10
ORBIT_RAD_PER_PX = 0.006
SOUTH_ROOF = 189
SHOTS = ("before-click.png", "after-click.png")
# The scene shader's selection tint, linear, and its share of the element's colour.
SELECTION_COLOR = (1.0, 0.62, 0.12)
SELECTION_MIX = 0.65

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    check(done.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), done.stderr))


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def length(v):
    return math.sqrt(sum(c * c for c in v))


def azimuth(pose):
    d = sub(pose["eye"], pose["target"])
    return math.atan2(d[1], d[0])


def distance(pose):
    return length(sub(pose["eye"], pose["target"]))


def turn(a, b):
    """b - a as an angle in (-pi, pi]."""
    d = (b - a) % (2 * math.pi)
    return d - 2 * math.pi if d > math.pi else d


def ok(reply, what):
    check(isinstance(reply, dict) and "ok" in reply, "%s answered %r" % (what, reply))
    return reply["ok"]


# The program answers a pose read with this when its renderer thread did not take the read
# within its wait, which a frame drawn on the CPU of a loaded machine can outlast: read again.
POSE_READ_TIMED_OUT = "native camera pose read timed out"
POSE_APPLY_TIMED_OUT = "native camera pose apply timed out"


def set_pose(page, pose):
    """Places the camera at `pose`, again while the renderer thread answers late (placing one
    pose twice leaves it the same)."""
    deadline = time.monotonic() + 30
    while True:
        reply = page.call("native_spike_camera_pose_set", {"pose": pose}, timeout=30)
        late = isinstance(reply, dict) and reply.get("error") == POSE_APPLY_TIMED_OUT
        if not late or time.monotonic() > deadline:
            return ok(reply, "native_spike_camera_pose_set")


def settled_pose(page):
    """The camera pose once two reads a quarter of a second apart agree (the renderer thread has
    taken every input event)."""
    last = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        reply = page.call("native_spike_camera_pose_get")
        if isinstance(reply, dict) and reply.get("error") == POSE_READ_TIMED_OUT:
            last = None
            continue
        pose = ok(reply, "native_spike_camera_pose_get")
        if pose == last:
            return pose
        last = pose
        time.sleep(0.25)
    raise SmokeFailure("the camera pose did not settle")


def srgb_to_linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def linear_to_srgb(c):
    c = min(max(c, 0.0), 1.0)
    c = c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return round(c * 255)


def tinted(rgb):
    """The colour the selection tint gives an unlit element of colour `rgb` (sRGB bytes)."""
    return tuple(linear_to_srgb(srgb_to_linear(rgb[i]) * (1 - SELECTION_MIX) +
                                SELECTION_COLOR[i] * SELECTION_MIX) for i in range(3))


def centre_pixel(page, work, name):
    path = os.path.join(work, name)
    info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
              "native_spike_screenshot")
    width, height = info["width"], info["height"]
    return tuple(opened.pixels(path, (width // 2, height // 2, 1, 1))), path


def names(value, express):
    """Whether a JSON value holds the express id anywhere (a number or its text)."""
    if isinstance(value, bool):
        return False
    if isinstance(value, (int, float)):
        return value == express
    if isinstance(value, str):
        return value == str(express)
    if isinstance(value, list):
        return any(names(v, express) for v in value)
    if isinstance(value, dict):
        return any(names(v, express) for v in value.values())
    return False


def drag_and_wheel(page, centre):
    cx, cy = centre
    before = settled_pose(page)
    check(abs(before["eye"][2] - before["target"][2]) < 0.999 * distance(before),
          "the fitted camera looks straight up or down: %r" % (before,))
    xdotool("mousemove", str(cx), str(cy))
    time.sleep(0.2)
    xdotool("mousedown", "1")
    for x in range(DRAG_STEP_PX, DRAG_PX + 1, DRAG_STEP_PX):
        xdotool("mousemove", str(cx + x), str(cy))
        time.sleep(0.03)
    xdotool("mouseup", "1")
    after = settled_pose(page)
    turned = turn(azimuth(before), azimuth(after))
    want = -ORBIT_RAD_PER_PX * DRAG_PX
    print("drag %d px: azimuth %.4f -> %.4f (turned %.4f rad), distance %.4f -> %.4f" %
          (DRAG_PX, azimuth(before), azimuth(after), turned, distance(before), distance(after)))
    check(abs(turned - want) <= 0.01, "the drag turned the azimuth by %.4f rad, not %.2f" %
          (turned, want))
    check(abs(distance(after) - distance(before)) <= 1e-3 * distance(before),
          "the drag changed the distance from %.4f to %.4f" %
          (distance(before), distance(after)))

    xdotool("mousemove", str(cx + DRAG_PX), str(cy))
    time.sleep(0.2)
    xdotool("click", "4")
    zoomed = settled_pose(page)
    ratio = distance(zoomed) / distance(after)
    print("one notch up: distance %.4f -> %.4f (x %.5f, e^-0.12 = %.5f)" %
          (distance(after), distance(zoomed), ratio, math.exp(-0.12)))
    check(abs(ratio - math.exp(-0.12)) <= 1e-3, "one notch multiplied the distance by %.5f" %
          ratio)
    return zoomed


def aim(page, viewport, window_centre):
    """The pose from 20 m above (0, 1, 0) m; the ray through the viewport's centre then names
    the South roof."""
    capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
    target = [0.0 - origin[0], 1.0 - origin[1], 0.0 - origin[2]]
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + 20.0], "target": target,
            "verticalFovRadians": 0.9599311, "projection": "perspective",
            "viewport": viewport}
    set_pose(page, pose)
    print("pose from 20 m above (0, 1, 0) m; the federation origin %r" % (origin,))
    x, y = window_centre
    hit = ok(page.call("native_spike_raycast", {"x": x + 0.5, "y": y + 0.5}),
             "native_spike_raycast")
    print("raycast at the viewport's centre: %s" % json.dumps(hit))
    check(isinstance(hit, dict) and hit.get("entity") == SOUTH_ROOF,
          "the ray through the viewport's centre hit %r, not %d" % (hit, SOUTH_ROOF))
    check(abs(hit["distance"] - 20.0) < 20.0 and hit["snap_kind"] in ("vertex", "edge", "face"),
          "an odd ray hit: %r" % (hit,))


def pick(page, listener, work, centre):
    listener.evaluate(
        "(function () { window.__smokeSelection = [];"
        " window.__QUOVIX_IPC__.listen('native-renderer-selection',"
        "   function (p) { window.__smokeSelection.push(p); }); return true; })()")
    plain, shot = centre_pixel(page, work, "before-click.png")
    want = tinted(plain)
    print("%s: centre pixel %r before the click (tinted it would be %r)" % (shot, plain, want))
    check(sum(abs(plain[i] - want[i]) for i in range(3)) > 60,
          "the centre pixel already looks selected: %r" % (plain,))

    cx, cy = centre
    xdotool("mousemove", str(cx), str(cy))
    time.sleep(0.2)
    xdotool("click", "1")
    events = viewer.wait_for(
        lambda: listener.evaluate(
            "window.__smokeSelection.length ? window.__smokeSelection : null"),
        "the event native-renderer-selection", timeout=20)
    print("native-renderer-selection: %s" % json.dumps(events))
    check(any(isinstance(e, dict) and e.get("id") == SOUTH_ROOF for e in events),
          "the click selected %r, not {\"id\": %d}" % (events, SOUTH_ROOF))
    hub = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    selection = hub.get("selection") if isinstance(hub, dict) else None
    print("hub selection: %s" % json.dumps(selection))
    check(names(selection, SOUTH_ROOF), "the hub's selection %r does not name %d" %
          (selection, SOUTH_ROOF))

    def shows_tint():
        pixel, path = centre_pixel(page, work, "after-click.png")
        close = all(abs(pixel[i] - want[i]) <= 16 for i in range(3))
        return (pixel, path) if close else None
    pixel, shot = viewer.wait_for(shows_tint, "the centre pixel to show the selection tint",
                                  timeout=20)
    print("%s: centre pixel %r after the click" % (shot, pixel))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    config = viewer.config_dir(work)
    # The stored renderer settings: unlit, so that colours on screen are the elements' own.
    with open(os.path.join(config, "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    # The screenshots' paths ride on the command line after the model: a path-taking command
    # may write only where the user named a path.
    shots = [os.path.join(work, name) for name in SHOTS]
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic"},
                             args=(os.path.abspath(args.model), *shots))
    page = listener = None
    try:
        window, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
        frame = opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()),
                                "the first frame")
        x, width, height = (int(v) for v in frame.groups())
        box = (ox + x, oy, width, height)
        opened.shot_of_model(program, work, box, "house.png", 1)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        # The renderer's events go to the viewer window's pages: its left panel listens.
        listener = opened.wait_for(lambda: viewer._page(program, LEFT_PANEL_URL),
                                   "the left panel's page")
        pose = settled_pose(page)
        viewport = pose["viewport"]
        # The viewport's centre on the screen: the diagnostic layout's viewport fills the
        # window's height between the side panels.
        centre = (box[0] + viewport["width"] // 2, box[1] + viewport["height"] // 2)

        # 1-2.
        drag_and_wheel(page, centre)
        # 3.
        aim(page, viewport, (x + viewport["width"] // 2, viewport["height"] // 2))
        pick(page, listener, work, centre)
        check(program.alive(), "the program ended")
    finally:
        for opened_page in (page, listener):
            if opened_page is not None:
                opened_page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
