#!/usr/bin/env python3
"""A BCF viewpoint's bitmap stands over the house as a picture, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_bitmap_smoke.py --program build/.../quovix-desktop \
        --work /tmp/bitmap-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, the program started on the model;
commands called from a page (scene coordinates are world minus the federation origin of
"native_bcf_capture"):
1. The top view, orthographic, 40 m above the middle of the house; a screenshot (house.png).
2. "native_bcf_apply" with that camera and one bitmap 16 m above the ground, facing up, 4 m
   tall and 8 m wide (32 x 16 pixels: the left half opaque magenta, the right half clear). In
   the screenshot (bitmap.png) the middle of the left half reads magenta and the middle of the
   right half reads as in house.png: the house shows through the clear half.
3. "native_bcf_capture" writes the bitmap back, its eight keys and its pixels as sent (the
   capture reply as a whole keeps no key order).
4. A viewpoint whose bitmap text is a character short is refused with "Invalid BCF bitmap
   payload size", and the picture stays.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import base64
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, ok)
import native_open_smoke as opened  # noqa: E402  (Program on a model, FRAME_LINE, pixels)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

VIEW_TARGET = (0.0, 2.5, 0.0)
VIEW_HEIGHT = 40.0
PICTURE_HEIGHT = 16.0
# The picture's centre, height (m) and size in pixels; 2:1, so 8 m wide.
CENTRE = (0.0, 2.5, PICTURE_HEIGHT)
HEIGHT_M = 4.0
WIDTH_PX, HEIGHT_PX = 32, 16
MAGENTA = (255, 0, 255)
KEYS = ["center", "normal", "up", "height", "widthPx", "heightPx", "rgba", "source"]
HOUSE_SHOT, BITMAP_SHOT = "house.png", "bitmap.png"

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def to_scene(point, origin):
    return [point[i] - origin[i] for i in range(3)]


def picture_rgba():
    data = bytearray()
    for _row in range(HEIGHT_PX):
        for column in range(WIDTH_PX):
            data += bytes((255, 0, 255, 255) if column < WIDTH_PX // 2 else (0, 0, 0, 0))
    return base64.b64encode(bytes(data)).decode("ascii")


def top_pose(origin, viewport, fov):
    target = to_scene(VIEW_TARGET, origin)
    return {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": fov, "projection": "orthographic", "viewport": viewport}


def pixel(pose, origin, world):
    """The screenshot pixel of a world point under the orthographic camera straight above its
    target (+x to the right, +y up the screen)."""
    width, height = pose["viewport"]["width"], pose["viewport"]["height"]
    target = pose["target"]
    half_h = math.dist(pose["eye"], target) * math.tan(pose["verticalFovRadians"] / 2.0)
    half_w = half_h * width / height
    x, y, _ = to_scene(world, origin)
    return (int((0.5 + (x - target[0]) / (2.0 * half_w)) * width),
            int((0.5 - (y - target[1]) / (2.0 * half_h)) * height))


def rgb_at(data, width, x, y):
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def screenshot(page, work, name):
    path = os.path.join(work, name)
    info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
              "native_spike_screenshot")
    return path, info["width"], opened.pixels(path, (0, 0, info["width"], info["height"]))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    # The screenshots' paths ride on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             args=(os.path.abspath(args.model), os.path.join(work, HOUSE_SHOT),
                                   os.path.join(work, BITMAP_SHOT)))
    page = None
    try:
        opened.wait_for(viewer.viewer_window, "the viewer window")
        opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()), "the first frame")
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        start = navigation.settled_pose(page)
        capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
        origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]

        # 1.
        pose = top_pose(origin, start["viewport"], start["verticalFovRadians"])
        navigation.set_pose(page, pose)
        pose = navigation.settled_pose(page)
        left = pixel(pose, origin, (CENTRE[0] - 2.0, CENTRE[1], CENTRE[2]))
        right = pixel(pose, origin, (CENTRE[0] + 2.0, CENTRE[1], CENTRE[2]))
        house_path, width, house = viewer.wait_for(
            lambda: screenshot(page, work, HOUSE_SHOT), "the house screenshot", timeout=30)
        house_right = rgb_at(house, width, *right)
        print("%s: at the clear half %r the house reads %r" % (house_path, right, house_right))

        # 2.
        record = {"center": to_scene(CENTRE, origin), "normal": [0.0, 0.0, 1.0],
                  "up": [0.0, 1.0, 0.0], "height": HEIGHT_M, "widthPx": WIDTH_PX,
                  "heightPx": HEIGHT_PX, "rgba": picture_rgba(), "source": {"smoke": 1}}
        ok(page.call("native_bcf_apply", {"scene": {"camera": pose, "bitmaps": [record]}},
                     timeout=30), "native_bcf_apply")
        last = {}

        def shown():
            path, w, data = screenshot(page, work, BITMAP_SHOT)
            last.update(left=rgb_at(data, w, *left), right=rgb_at(data, w, *right))
            return path if last["left"] == MAGENTA and last["right"] == house_right else None
        try:
            path = viewer.wait_for(shown, "the picture over the house", timeout=30)
        except SmokeFailure:
            raise SmokeFailure("the picture never showed: left %r, right %r (the house %r)" %
                               (last.get("left"), last.get("right"), house_right))
        print("%s: the opaque half %r reads %r, the clear half %r the house's %r" %
              (path, left, last["left"], right, last["right"]))

        # 3.
        capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
        written = capture.get("scene", {}).get("bitmaps")
        check(isinstance(written, list) and len(written) == 1,
              "the capture wrote %r bitmaps" % (written,))
        check(sorted(written[0].keys()) == sorted(KEYS),
              "keys written %r" % (list(written[0].keys()),))
        check(written[0]["rgba"] == record["rgba"] and written[0]["widthPx"] == WIDTH_PX and
              written[0]["source"] == {"smoke": 1}, "the capture changed the bitmap")
        print("native_bcf_capture wrote the bitmap back: keys %s" % ", ".join(KEYS))

        # 4.
        short = dict(record, rgba=record["rgba"][:-1])
        reply = page.call("native_bcf_apply", {"scene": {"camera": pose, "bitmaps": [short]}},
                          timeout=30)
        check(isinstance(reply, dict) and reply.get("error") == "Invalid BCF bitmap payload size",
              "a short bitmap text answered %r" % (reply,))
        _, w, data = screenshot(page, work, BITMAP_SHOT)
        check(rgb_at(data, w, *left) == MAGENTA, "the refused viewpoint removed the picture")
        print("a short text: %r; the picture stays" % reply.get("error"))
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
