#!/usr/bin/env python3
"""Open through the Open dialog, resize, orbit: again and again, two models in turn.

Run under its own X server and session bus (CTest does, with a few cycles):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_stress_smoke.py --program build/.../quovix-desktop --work /tmp/stress \
        --models ../shared/ifc/real-models [--cycles 50]
The number of cycles is --cycles, else the environment's QUOVIX_STRESS_CYCLES, else 2.

On lavapipe, in the app layout, each cycle does what a user does on opening a model:
1. The top strip's Open button, clicked in its page (through WebKit's remote inspector), shows
   the system's open dialog titled "Open models"; the model's path is typed into it and
   confirmed with xdotool over a second after the dialog showed, so that the reply goes out
   after WebKit has replaced the script context the click's message came in. The page's own
   open request follows and the model replaces the scene: the log counts one more "native load
   queue drained in" and one more "native load status ready:". The models alternate:
   IfcOpenHouse_IFC4.ifc, then "ISSUE_021_Mini Project.ifc".
2. The viewer window is resized (1400 x 900 and 1240 x 820 in turn).
3. A left drag across the viewport's centre, in steps, turns the camera: the settled pose after
   it differs from the one before.
After every cycle the program is still running and neither its log nor its standard error holds
a sanitizer report or a broken thread rule; at the end the window's close ends it with status 0.
Without a Vulkan driver, xdotool or the models the smoke is skipped (exit status 77).
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (request_close, geometry)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, azimuth)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, smoke_main)

MODELS = ("IfcOpenHouse_IFC4.ifc", "ISSUE_021_Mini Project.ifc")
DIALOG_TITLE = "Open models"
TOP_URL = "quovix://localhost/index.html?panel=top"
SIZES = ((1240, 820), (1400, 900))
# How long the dialog stays open before the path is typed, as a user takes a moment to choose:
# longer than the second WebKit keeps the script context the Open button's message came in.
DIALOG_DWELL_S = 1.3
DRAG_PX = 120
DRAG_STEP_PX = 12
DRAINED = "native load queue drained in"
# The status line of a finished open; the camera is fitted once more as it is written.
READY = "native load status ready:"
# A frame drawn on the CPU of a loaded machine has taken over four seconds: the pose is read
# until two reads agree for this long.
SETTLE_TIMEOUT = 90.0
LOAD_TIMEOUT = 240.0
# What a crash or a fault caught on the way leaves in the program's output.
FAULTS = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                    r"thread rule broken|Segmentation fault|SEGV")

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def cycles_wanted(args):
    if args.cycles:
        return int(args.cycles)
    return int(os.environ.get("QUOVIX_STRESS_CYCLES") or 2)


def program_output(program):
    """The program's standard output and error (where a sanitizer writes) and its log."""
    with open(program.log.name, errors="replace") as f:
        return f.read() + program.log_text()


def no_fault(program, when):
    found = FAULTS.search(program_output(program))
    check(found is None, "%s: the program reported %r (logs in %s)" %
          (when, found.group(0) if found else "", program.work))
    check(program.alive(), "%s: the program ended (status %r)" % (when, program.process.poll()))


def top_page(program):
    """The page of the top strip, whose Open button a user clicks."""
    return viewer._page(program, TOP_URL)


def dialog_window():
    rc, out = eula_smoke.xdotool("search", "--onlyvisible", "--name", "^%s$" % DIALOG_TITLE)
    return out.split()[0] if rc == 0 and out.split() else None


def open_through_dialog(page, path, work):
    """Clicks Open and answers the dialog with `path`; returns once the dialog is gone."""
    # The page may still be drawing itself at the start.
    viewer.wait_for(lambda: page.evaluate(
        "(function () { var b = document.querySelector('[data-top-open]');"
        " if (!b) return false; b.click(); return true; })()"),
        "the top strip's Open button", timeout=60)
    dialog = viewer.wait_for(dialog_window, "the open dialog", timeout=30)
    time.sleep(DIALOG_DWELL_S)
    # A dialog still listing its first folder drops keys, and so does the location entry while
    # it opens: a "/" first (typed anywhere in the dialog it opens the entry), then the whole
    # path over the entry's text, and Return, again until the dialog closes.
    for _ in range(6):
        time.sleep(0.4)
        eula_smoke.xdotool("windowfocus", "--sync", dialog)
        eula_smoke.xdotool("type", "/")
        time.sleep(0.6)
        eula_smoke.xdotool("key", "--clearmodifiers", "ctrl+a")
        eula_smoke.xdotool("type", "--delay", "8", path)
        # A completion shown under the entry may take the first Return.
        for _ in range(2):
            time.sleep(0.5)
            eula_smoke.xdotool("key", "Return")
            for _ in range(15):
                if dialog_window() is None:
                    return
                time.sleep(0.1)
    shot = viewer.capture(work, "dialog.png")
    raise SmokeFailure("the open dialog did not take %s (screen: %s)" % (path, shot))


def opens(program):
    """How many opens have finished: the load queue drained and the status said Ready."""
    text = program.log_text()
    return min(text.count(DRAINED), text.count(READY))


def settled_pose(page):
    """The camera pose once two reads a quarter of a second apart agree."""
    last = None
    deadline = time.monotonic() + SETTLE_TIMEOUT
    while time.monotonic() < deadline:
        reply = page.call("native_spike_camera_pose_get", timeout=60)
        if isinstance(reply, dict) and reply.get("error") == navigation.POSE_READ_TIMED_OUT:
            last = None
            continue
        pose = navigation.ok(reply, "native_spike_camera_pose_get")
        if pose == last:
            return pose
        last = pose
        time.sleep(0.25)
    raise SmokeFailure("the camera pose did not settle")


def orbit(page, window):
    """A left drag across the centre of the window's viewport; the camera turned by it."""
    x, y, width, height = eula_smoke.geometry(window)
    before = settled_pose(page)
    viewport = before["viewport"]
    # The viewport is the window's middle between the strips: its centre is the window's
    # horizontally, and the viewport's own height down from below the top strip.
    cx = x + width // 2
    cy = y + (height - viewport["height"]) // 2 + viewport["height"] // 2
    navigation.xdotool("mousemove", str(cx - DRAG_PX // 2), str(cy))
    time.sleep(0.1)
    navigation.xdotool("mousedown", "1")
    for dx in range(DRAG_STEP_PX, DRAG_PX + 1, DRAG_STEP_PX):
        navigation.xdotool("mousemove", str(cx - DRAG_PX // 2 + dx), str(cy))
        time.sleep(0.02)
    navigation.xdotool("mouseup", "1")
    after = settled_pose(page)
    turned = navigation.turn(navigation.azimuth(before), navigation.azimuth(after))
    check(abs(turned) > 0.05, "the drag did not turn the camera (%.4f rad)" % turned)
    return turned


def run_smoke(args):
    cycles = cycles_wanted(args)
    work = viewer.fresh_work(args.work)
    # The dialog starts in the working folder: a small one, listed before the keys arrive.
    os.chdir(work)
    paths = [os.path.abspath(os.path.join(args.models, name)) for name in MODELS]
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port())
    page = None
    started = time.monotonic()
    try:
        window, _, _ = viewer.wait_for(viewer.viewer_window, "the viewer window")
        page = viewer.wait_for(lambda: top_page(program), "the top strip's page")
        for cycle in range(cycles):
            path = paths[cycle % len(paths)]
            had = opens(program)
            at = time.monotonic()
            # 1.
            open_through_dialog(page, path, work)
            viewer.wait_for(lambda: (no_fault(program, "loading"), opens(program) > had)[1],
                            "the load of " + os.path.basename(path), timeout=LOAD_TIMEOUT)
            # 2.
            width, height = SIZES[cycle % len(SIZES)]
            navigation.xdotool("windowsize", window, str(width), str(height))
            viewer.wait_for(lambda: eula_smoke.geometry(window)[2:] == (width, height),
                            "the window at %dx%d" % (width, height), timeout=30)
            # 3.
            turned = orbit(page, window)
            no_fault(program, "cycle %d" % (cycle + 1))
            print("cycle %d: %s opened, %dx%d, orbit %.3f rad, %.1f s" %
                  (cycle + 1, os.path.basename(path), width, height, turned,
                   time.monotonic() - at), flush=True)
        page.close()
        page = None
        eula_smoke.request_close(window)
        try:
            status = program.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program did not end after its window's close")
        found = FAULTS.search(program_output(program))
        check(found is None, "at the close: the program reported %r" %
              (found.group(0) if found else ""))
        check(status == 0, "the program ended with status %d" % status)
        print("%d cycles in %.1f s" % (cycles, time.monotonic() - started))
    finally:
        if page is not None:
            page.close()
        program.stop()


def missing(args):
    if shutil.which("xdotool") is None:
        return "xdotool is not installed"
    absent = [m for m in MODELS if not os.path.isfile(os.path.join(args.models, m))]
    return "no %s in %s" % (", ".join(absent), args.models) if absent else None


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run_smoke, (("--models", {"required": True}),
                                           ("--cycles", {"default": None})), missing))
