#!/usr/bin/env python3
"""The web viewer's start in the desktop, where the web view has no WebGPU: the hand-over to the
native viewer, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 webview_fallback_smoke.py --program build/.../quovix-desktop --work /tmp/fallback \
            --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

The program starts with an empty configuration (only the licence marked as accepted, so the
main window shows at once), so its stored viewing mode is the default "webview2", with
IFC_AUTO_OPEN naming the model. In window "main" the canvas cannot start WebGPU; then:
1. the page logs "WebGPU init failed:" with the reason, and no "Auto-switch to native renderer
   failed:" (which would leave the WebGPU error card in "main");
2. it calls "renderer_switch_to_native" with an empty path list exactly once: the program
   restarts once ("restarting the program (switch to the native viewer)"), writes no resume
   file, and the stored mode is "native";
3. after the restart, in the same process, the native viewer's window opens, its pages'
   "layout_auto_open" names the model, and once the model is loaded the screen is captured
   (fallback-native.png).
Without a Vulkan driver or the model the smoke is skipped (exit status 77).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import mode_smoke  # noqa: E402
import native_open_smoke as opened  # noqa: E402  (model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402

check = eula_smoke.check
FAILED_START = "WebGPU init failed:"
SWITCH_FAILED = "Auto-switch to native renderer failed:"
RESTART = "restarting the program (switch to the native viewer)"
NATIVE_STARTED = "native renderer started:"
DRAINED = "native load queue drained in"
PANEL_PAGE = "quovix://localhost/index.html?panel="


def wait_for(predicate, what, timeout=90.0):
    return viewer.wait_for(predicate, what, timeout=timeout)


def panel_page(program):
    for role in ("top", "left", "right", "bottom"):
        page = viewer._page(program, PANEL_PAGE + role)
        if page is not None:
            return page
    return None


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    config = viewer.config_dir(work)
    model = os.path.realpath(args.model)
    # The web viewer is the stored default: nothing forces the native renderer.
    program = viewer.Program(args.program, work, mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_RENDERER": None, "IFC_AUTO_OPEN": model})
    page = None
    try:
        pid = program.process.pid
        wait_for(lambda: RESTART in program.log_text() or not program.alive(),
                 "the switch to the native viewer", timeout=120)
        # "main" is gone; the window of that size and class now is the native viewer's.
        wait_for(lambda: NATIVE_STARTED in program.log_text(), "the native renderer's start",
                 timeout=120)
        window = wait_for(viewer.viewer_window, "the native viewer's window")
        log = program.log_text()
        check(FAILED_START in log, "no \"%s\" in the log" % FAILED_START)
        failed_line = next(line for line in log.splitlines() if FAILED_START in line)
        print("main: %s" % failed_line.strip())
        check(SWITCH_FAILED not in log, "the switch failed: the error card is shown")
        check(log.count(RESTART) == 1, "%d restarts for the switch, not 1" % log.count(RESTART))
        check(program.alive() and program.process.pid == pid, "the restart ended the process")
        settings = mode_smoke.stored(config)
        check(settings.get("mode") == "native", "the stored mode is %r" % settings.get("mode"))
        check(not os.path.exists(os.path.join(config, mode_smoke.RESUME_FILE)),
              "an empty path list left a resume file")
        print("one switch with no paths: one restart, stored mode \"native\", no resume file")

        page = wait_for(lambda: panel_page(program), "a page of the native viewer")
        named = page.call("layout_auto_open")
        check(named == {"ok": [model]}, "layout_auto_open answered %s" % json.dumps(named))
        wait_for(lambda: DRAINED in program.log_text(), "the model's load", timeout=240)
        time.sleep(2.0)  # the last frame painted
        _, x, y = window
        shot = viewer.capture(work, "fallback-native.png")
        print("native viewer at (%d, %d); layout_auto_open names %s (%s)" % (x, y, model, shot))
        # A second look a little later: the main window asked only once.
        time.sleep(3.0)
        check(program.log_text().count(RESTART) == 1, "the program restarted again")
        check(program.alive(), "the program ended")
    finally:
        if page:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
