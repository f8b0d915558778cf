#!/usr/bin/env python3
"""A markup rectangle drawn with the mouse over the house, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_markup_smoke.py --program build/.../quovix-desktop \
        --work /tmp/markup-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, the program started on the model:
1. The camera looks straight down on the house (orthographic, 12 m above its middle); the page
   writes the hub's "markup" {"enabled": true, "tool": "rect"}.
2. xdotool drags the left button across the viewport, from 35 % to 65 % of its width and height.
3. The hub's "markup" then holds exactly one item: "kind" "rect", four points, "color"
   "#e03131", and no draft.
4. In the screenshot (markup.png) the rectangle's four edges, sampled away from the corners,
   show #e03131 (within 8 per channel) and its middle does not (an outline), and the camera
   did not move (the tool took the drag).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, ok, xdotool)
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

SHOT = "markup.png"
RED = (0xE0, 0x31, 0x31)
TOLERANCE = 8
# The top view: 12 m above the middle of the house.
VIEW_TARGET = (0.0, 2.5, 1.5)
VIEW_HEIGHT = 12.0

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def top_view(page, viewport):
    capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
    target = [VIEW_TARGET[i] - origin[i] for i in range(3)]
    pose = navigation.settled_pose(page)
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": pose["verticalFovRadians"], "projection": "orthographic",
            "viewport": viewport}
    navigation.set_pose(page, pose)
    return navigation.settled_pose(page)


def hub_markup(page):
    """The hub's "markup" value (the snapshot holds each key's record with its revision)."""
    hub = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    record = hub.get("markup") if isinstance(hub, dict) else None
    return record.get("value") if isinstance(record, dict) else None


def drag(screen_from, screen_to):
    (x0, y0), (x1, y1) = screen_from, screen_to
    navigation.xdotool("mousemove", str(x0), str(y0))
    time.sleep(0.2)
    navigation.xdotool("mousedown", "1")
    steps = 12
    for i in range(1, steps + 1):
        navigation.xdotool("mousemove", str(round(x0 + (x1 - x0) * i / steps)),
                           str(round(y0 + (y1 - y0) * i / steps)))
        time.sleep(0.05)
    time.sleep(0.2)
    navigation.xdotool("mouseup", "1")


def near(rgb, want):
    return all(abs(rgb[i] - want[i]) <= TOLERANCE for i in range(3))


def edge_samples(rect):
    """Pixels on the four edges between 20 % and 80 % of each side."""
    x0, y0, x1, y1 = rect
    out = []
    for k in range(2, 9):
        x = round(x0 + (x1 - x0) * k / 10)
        y = round(y0 + (y1 - y0) * k / 10)
        out += [(x, y0), (x, y1), (x0, y), (x1, y)]
    return out


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    # The screenshot's path rides on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             args=(os.path.abspath(args.model), os.path.join(work, SHOT)))
    page = None
    try:
        box = opened.viewport_with_model(program, work)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        viewport = navigation.settled_pose(page)["viewport"]

        # 1. The top view, then the tool; the pose read after the write comes back only once
        # the renderer thread has taken the markup that went before it.
        before = top_view(page, viewport)
        ok(page.call("shared_state_set", {"key": "markup",
                                          "value": {"enabled": True, "tool": "rect"}}),
           "shared_state_set")
        navigation.settled_pose(page)

        # 2. The drag, in viewport pixels and on the screen.
        vw, vh = viewport["width"], viewport["height"]
        rect = (round(vw * 0.35), round(vh * 0.35), round(vw * 0.65), round(vh * 0.65))
        drag((box[0] + rect[0], box[1] + rect[1]), (box[0] + rect[2], box[1] + rect[3]))

        # 3. One rect of four points in the hub.
        def committed():
            markup = hub_markup(page)
            items = markup.get("items") if isinstance(markup, dict) else None
            return markup if items else None
        try:
            markup = viewer.wait_for(committed, "the rectangle in the hub's markup", timeout=20)
        except SmokeFailure:
            raise SmokeFailure("no item in the hub's markup %s after the drag; the camera %s" %
                               (json.dumps(hub_markup(page)),
                                json.dumps(navigation.settled_pose(page))))
        print("hub markup: %s" % json.dumps(markup))
        items = markup["items"]
        check(len(items) == 1, "the hub holds %d items, not one" % len(items))
        item = items[0]
        check(item.get("kind") == "rect", "the item's kind is %r" % item.get("kind"))
        check(len(item.get("pts", [])) == 4, "the rect has %d points" % len(item.get("pts", [])))
        check(item.get("color") == "#e03131", "the rect's colour is %r" % item.get("color"))
        check(markup.get("draft") is None, "a draft is left: %r" % markup.get("draft"))
        after = navigation.settled_pose(page)
        moved = math.dist(before["eye"], after["eye"]) + math.dist(before["target"],
                                                                   after["target"])
        check(moved < 1e-4, "the drag moved the camera by %g: the tool did not take it" % moved)

        # 4. Drawn in its colour on every edge.
        path = os.path.join(work, SHOT)
        samples = edge_samples(rect)
        last = {}

        def red_edges():
            info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
                      "native_spike_screenshot")
            data = opened.pixels(path, (0, 0, info["width"], info["height"]))
            seen = [(x, y, navigation_rgb(data, info["width"], x, y)) for x, y in samples]
            last["odd"] = [s for s in seen if not near(s[2], RED)]
            # An outline: the middle shows the model through it.
            middle = navigation_rgb(data, info["width"], (rect[0] + rect[2]) // 2,
                                    (rect[1] + rect[3]) // 2)
            last["middle"] = middle
            return seen if not last["odd"] and not near(middle, RED) else None
        try:
            seen = viewer.wait_for(red_edges, "the rectangle's edges in #e03131", timeout=30)
        except SmokeFailure:
            raise SmokeFailure("%d of %d edge pixels are not #e03131, first %r; the middle %r" %
                               (len(last.get("odd", [])), len(samples),
                                last.get("odd", [])[:6], last.get("middle")))
        print("%s: rectangle %r; all %d edge samples read #e03131, e.g. %r" %
              (path, rect, len(seen), seen[:2]))
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


def navigation_rgb(data, width, x, y):
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
