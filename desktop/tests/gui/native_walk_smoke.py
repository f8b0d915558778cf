#!/usr/bin/env python3
"""Walking into a wall in the native viewport stops the eye in front of it, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_walk_smoke.py --program build/.../quovix-desktop \
        --work /tmp/walk-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout, the program started on the model; a page writes the hub
and reads and sets camera poses (through WebKit's remote inspector):
1. A click in the viewport gives it the keyboard; the hub key "walk" set to
   {"active": true, "mode": "walk"} turns walking on (the field of view becomes 75 degrees).
2. A pose from (0, 2.5, 1.7) m towards (0, 5, 1.7) m (IFC coordinates; scene coordinates are
   world minus the federation origin of "native_bcf_capture"): the body stands on the floor
   under the eye.
3. W held 4 s (xdotool keydown, sleep, keyup), and on while the eye still moves (a frame drawn
   slowly on a loaded machine walks at most 0.1 s), poses read all the while: the eye walks north
   and stops 0.3 (within 0.02) short of the inner face of North wall #221 at y = 4.82 m, the
   capsule's radius, and no read ever finds it past that; after the release it stays there.
A screenshot of the view in front of the wall is taken at the end: the wall, a hand's breadth
beyond the capsule, fills the middle of the viewport in one flat colour.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (set_pose, settled_pose, ok)
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (viewer_window, _page)

WALL_FACE_Y = 4.82  # North wall #221's inner face, IFC metres
RADIUS = 0.3  # half the default capsule width
TOLERANCE = 0.02
START = (0.0, 2.5, 1.7)
LOOK_AT = (0.0, 5.0, 1.7)
WALK_FOV = math.radians(75.0)
HOLD_SECONDS = 4.0
HOLD_AT_MOST = 60.0
READ_EVERY = 0.25
SHOT = "in-front-of-the-wall.png"

check = viewer.check
ok = navigation.ok


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    check(done.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), done.stderr))


def pose_now(page):
    """One pose read, again while the renderer thread answers late."""
    while True:
        reply = page.call("native_spike_camera_pose_get", timeout=30)
        if isinstance(reply, dict) and reply.get("error") == navigation.POSE_READ_TIMED_OUT:
            continue
        return ok(reply, "native_spike_camera_pose_get")


def start_walking(page, centre):
    cx, cy = centre
    xdotool("mousemove", str(cx), str(cy))
    time.sleep(0.2)
    xdotool("click", "1")  # the viewport takes the keyboard
    ok(page.call("shared_state_set", {"key": "walk", "value": {"active": True, "mode": "walk"}}),
       "shared_state_set")
    pose = viewer.wait_for(
        lambda: (lambda p: p if abs(p["verticalFovRadians"] - WALK_FOV) < 1e-4 else None)(
            pose_now(page)),
        "walking to take the field of view of 75 degrees", timeout=30)
    print("walking: the field of view is %.4f rad" % pose["verticalFovRadians"])


def place(page, viewport, origin):
    scene = lambda p: [p[i] - origin[i] for i in range(3)]  # noqa: E731
    navigation.set_pose(page, {"version": 1, "coordinateSpace": "ifc-local-z-up",
                               "eye": scene(START), "target": scene(LOOK_AT),
                               "verticalFovRadians": WALK_FOV, "projection": "perspective",
                               "viewport": viewport})
    # The body drops onto the floor under the eye, then rests.
    pose = navigation.settled_pose(page)
    eye = [pose["eye"][i] + origin[i] for i in range(3)]
    print("placed at %s, standing at %s" % (json.dumps(START), json.dumps(eye)))
    check(abs(eye[0] - START[0]) < 0.01 and abs(eye[1] - START[1]) < 0.01,
          "the eye moved sideways while standing: %r" % (eye,))
    return eye


def walk_north(page, origin):
    ys = []
    xdotool("keydown", "w")
    try:
        started = time.monotonic()
        while True:
            ys.append(pose_now(page)["eye"][1] + origin[1])
            held = time.monotonic() - started
            still = len(ys) >= 3 and ys[-1] == ys[-2] == ys[-3]
            if (held >= HOLD_SECONDS and still) or held >= HOLD_AT_MOST:
                break
            time.sleep(READ_EVERY)
    finally:
        xdotool("keyup", "w")
    pose = navigation.settled_pose(page)
    rest = [pose["eye"][i] + origin[i] for i in range(3)]
    ys.append(pose_now(page)["eye"][1] + origin[1])
    print("eye y while walking: %s" % ", ".join("%.4f" % y for y in ys))
    print("at rest: %s" % json.dumps(rest))
    stop = WALL_FACE_Y - RADIUS
    check(len(ys) >= 4, "only %d pose reads while walking" % len(ys))
    check(max(ys) > START[1] + 0.5, "the eye did not walk north: %r" % (ys,))
    check(max(ys) <= stop + TOLERANCE,
          "the eye came to y = %.4f, past %.2f (the wall face less the radius)" % (max(ys), stop))
    check(abs(rest[1] - stop) <= TOLERANCE,
          "the eye stopped at y = %.4f, not %.2f (within %.2f)" % (rest[1], stop, TOLERANCE))
    check(abs(rest[0] - START[0]) < 0.05, "the eye slid sideways to x = %.4f" % rest[0])
    return rest


def wall_fills_the_view(shot, width, height):
    data = opened.pixels(shot, (width // 4, height // 4, width // 2, height // 2))
    spread = [max(data[c::3]) - min(data[c::3]) for c in range(3)]
    print("%s: the middle half spans %r per channel around %r" % (shot, spread, tuple(data[:3])))
    check(max(spread) <= 12, "the middle of the view is not one flat wall: spread %r" % spread)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    # The screenshot's path rides on the command line after the model: a path-taking command
    # may write only where the user named a path.
    shot = os.path.join(work, SHOT)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic"},
                             args=(os.path.abspath(args.model), shot))
    page = None
    try:
        box = opened.viewport_with_model(program, work)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        viewport = navigation.settled_pose(page)["viewport"]
        centre = (box[0] + viewport["width"] // 2, box[1] + viewport["height"] // 2)
        capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
        origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
        print("the federation origin %r" % (origin,))

        start_walking(page, centre)
        place(page, viewport, origin)
        walk_north(page, origin)
        info = ok(page.call("native_spike_screenshot", {"path": shot}, timeout=30),
                  "native_spike_screenshot")
        print("%s: %dx%d" % (shot, info["width"], info["height"]))
        wall_fills_the_view(shot, info["width"], info["height"])
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
