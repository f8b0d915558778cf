#!/usr/bin/env python3
"""A saved window state far larger than the screen: the native viewer opens at the monitor's size
and draws, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_window_state_smoke.py --program build/.../quovix-desktop \
        --work /tmp/window-state-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

The window-state file names the viewer window "native-renderer" at 9,000 x 9,000 pixels (above
the device's 8,192 pixel textures) and far off the screen. On lavapipe, in the application
layout, with the model on the command line:
1. The log says "native renderer started: 1600x1000 ...": the window opened at the screen's size
   (Xvfb's screen has no panels, so the monitor's work area is the whole screen).
2. The viewer's window lies on the screen, and its viewport draws the model (huge-state.png).
3. No start error and no fall-back to the web viewer is logged.
Without a Vulkan driver or the model the smoke is skipped (exit status 77).
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import mode_smoke  # noqa: E402  (free_port)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, app_layout_shot)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, capture)

check = eula_smoke.check
SCREEN = (1600, 1000)
STARTED = re.compile(r"native renderer started: (\d+)x(\d+) @ ")
FAILURES = ("native renderer cannot start", "native renderer cannot run",
            "the size is above the texture limit")


def visible_viewer():
    rc, out = eula_smoke.xdotool("search", "--onlyvisible", "--class",
                                 viewer.VIEWER_WINDOW_CLASS)
    if rc != 0:
        return None
    for window in out.split():
        x, y, width, height = eula_smoke.geometry(window)
        if width >= 960 and height >= 540:
            return x, y, width, height
    return None


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    state = os.path.join(work, "config", "quovix-desktop", "window-state.json")
    os.makedirs(os.path.dirname(state), exist_ok=True)
    with open(state, "w") as f:
        json.dump({"native-renderer": {"width": 9000, "height": 9000, "x": -20000,
                                       "y": 30000, "maximised": False}}, f)
    program = viewer.Program(args.program, work, mode_smoke.free_port(),
                             args=(os.path.realpath(args.model),))
    try:
        started = viewer.wait_for(lambda: STARTED.search(program.log_text()) or
                                  (not program.alive() and "ended"), "the renderer's start")
        check(program.alive(), "the program ended")
        size = tuple(int(v) for v in started.groups())
        check(size == SCREEN, "the viewer started at %dx%d, not the screen's %dx%d" %
              (size + SCREEN))
        x, y, width, height = viewer.wait_for(visible_viewer, "the viewer window")
        check(0 <= x and 0 <= y and x + width <= SCREEN[0] and y + height <= SCREEN[1],
              "the window lies at %d,%d %dx%d, off the screen" % (x, y, width, height))
        shot = "huge-state.png"
        opened.app_layout_shot(program, work, shot, (x, y))
        log = program.log_text()
        for failure in FAILURES:
            check(failure not in log, "the log says \"%s\"" % failure)
        print("a 9000x9000 state opened at %dx%d on the screen and drew the model (%s)" %
              (width, height, shot))
    finally:
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
