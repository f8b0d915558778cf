#!/usr/bin/env python3
"""Interrupted starts of the native viewer, on the real program: counted, not blocked at once;
blocked after three in a row; lifted by "Try the native viewer again"; the file asked for is
opened every time the program can.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_crash_guard_smoke.py --program build/.../quovix-desktop \
        --work /tmp/crash-guard-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

Every start is on lavapipe, in the application layout, with the model on its command line, and
one configuration folder for all of them:
1. A start with QUOVIX_NATIVE_TEST_KILL_AT_DEVICE=1 dies by SIGKILL just before its device
   request, leaving the crash guard's start marker.
2. The next start logs "never showed a frame (1 of 3 failed starts in a row ...)", draws the
   model (killed-once.png) and, having shown a frame, leaves no entry in the blocked file.
3. Three killed starts in a row; the fourth start skips Vulkan, falls back to the web viewer in
   "main", which cannot draw here ("WebGPU not available") and shows the card with "Try the
   native viewer again" (blocked.png); the launch's file is handed to "main".
4. The card's button, pressed in the page: the program restarts in place ("restarting the
   program (try the native viewer again)"), the blocked file is gone, and the native viewer
   draws the model again (retried.png).
Without a Vulkan driver or the model the smoke is skipped (exit status 77).
"""

import glob
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import mode_smoke  # noqa: E402  (capture_main, free_port)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, app_layout_shot)
import native_viewer_smoke as viewer  # noqa: E402  (Program, config_dir, viewer_window, _page)

check = eula_smoke.check
KILL_ENV = "QUOVIX_NATIVE_TEST_KILL_AT_DEVICE"
MARKER = "native-backend-start.json"
BLOCKED = "native-backend-blocked.json"
COUNTED = "never showed a frame (1 of 3 failed starts in a row before it is skipped)"
SKIPPED = "native renderer init: Vulkan is skipped: it crashed at start on "
FELL_BACK = "native renderer cannot start; using WebView2 for this run"
RETRY = "restarting the program (try the native viewer again)"
CARD = "[data-webgpu-error]"
BUTTON = "[data-retry-native]"


class Start(viewer.Program):
    """One start of the program on the model, with a data folder (and so a log) of its own and
    the configuration folder every start shares."""

    def __init__(self, args, work, number, model, env=None):
        self.data = os.path.join(work, "data-%d" % number)
        super().__init__(args.program, work, mode_smoke.free_port(),
                         env={"XDG_DATA_HOME": self.data, **(env or {})}, args=(model,))

    def log_text(self):
        text = ""
        for path in glob.glob(os.path.join(self.data, "*", "logs", "*.log")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text


def guard_file(work, name):
    path = os.path.join(viewer.config_dir(work), name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def killed_start(args, work, number, model):
    start = Start(args, work, number, model, env={KILL_ENV: "1"})
    try:
        code = start.process.wait(timeout=viewer.START_TIMEOUT)
    finally:
        start.log.close()
    check(code == -signal.SIGKILL, "start %d ended with status %s, not by SIGKILL" %
          (number, code))
    check(guard_file(work, MARKER) is not None, "start %d left no start marker" % number)
    print("start %d: killed at the device request, marker left" % number)


def drawn(start, work, name):
    """The model drawn in the viewport of `start`'s viewer window (kept as `name`)."""
    _, ox, oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
    opened.app_layout_shot(start, work, name, (ox, oy))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    model = os.path.realpath(args.model)

    # 1-2. One interrupted start is counted; the next start draws and wipes the count.
    killed_start(args, work, 1, model)
    start = Start(args, work, 2, model)
    try:
        drawn(start, work, "killed-once.png")
        log = start.log_text()
        check(COUNTED in log, "no \"%s\" in the log" % COUNTED)
        check(SKIPPED not in log, "one interrupted start blocked Vulkan")
        blocked = json.loads(guard_file(work, BLOCKED) or "[]")
        check(blocked == [], "the blocked file after a start that drew: %r" % blocked)
        print("start 2: counted 1 of 3, drew the model, the count wiped")
    finally:
        start.stop()

    # 3. Three in a row block Vulkan: the web viewer takes over, with the way back.
    for number in (3, 4, 5):
        killed_start(args, work, number, model)
    start = Start(args, work, 6, model)
    page = None
    try:
        viewer.wait_for(lambda: FELL_BACK in start.log_text() or not start.alive(),
                        "the fall-back to the web viewer")
        check(start.alive(), "the program ended")
        log = start.log_text()
        check(SKIPPED in log, "no \"%s\" in the log" % SKIPPED)
        entries = json.loads(guard_file(work, BLOCKED))
        check(len(entries) == 1 and entries[0]["failedStarts"] == 3,
              "the blocked file: %r" % entries)
        page = viewer.wait_for(lambda: viewer._page(start), "the page of \"main\"")
        card = viewer.wait_for(lambda: _card(page), "the WebGPU card with its button")
        print("start 6: Vulkan skipped after 3 failed starts; \"main\" shows: %s" % card)
        check("WebGPU not available" in card, "the card says %r" % card)
        check("Try the native viewer again" in card, "no retry button on the card")
        handed = page.evaluate("JSON.stringify(window.__quovixResumeOpened === true)")
        check(handed == "true", "the launch's file was not handed to \"main\" (%r)" % handed)
        time.sleep(1.0)
        shot = mode_smoke.capture_main(work, "blocked.png")
        print("the web viewer's card (%s)" % shot)

        # 4. The button: the block lifted, the restart, the model drawn natively.
        # Pressed after the reply: the restart closes the inspector's connection.
        page.evaluate("setTimeout(function(){document.querySelector('%s').click();}, 100), 1"
                      % BUTTON)
        viewer.wait_for(lambda: RETRY in start.log_text() or not start.alive(), "the restart")
        page.close()
        page = None
        check(guard_file(work, BLOCKED) is None, "the blocked file is still there")
        drawn(start, work, "retried.png")
        check(start.alive(), "the program ended")
        print("the retry: restarted in place, no blocked file, the model drawn")
    finally:
        if page is not None:
            page.close()
        start.stop()


def _card(page):
    text = page.evaluate("(function(){var c=document.querySelector('%s');"
                         "return c&&c.querySelector('%s')?c.textContent:'';})()" % (CARD, BUTTON))
    return text or None


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
