#!/usr/bin/env python3
"""The renderer smoke sequence in a real window under a window manager.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 smoke_sequence_smoke.py --program build/.../quovix-desktop --work /tmp/smokeseq
openbox manages the windows (maximising needs a window manager). One screen: Xvfb's Xinerama
turns the Present extension off, without which lavapipe's X11 swapchain cannot draw, and GTK
lists the monitors RandR gives, one per Xvfb screen, so a second screen adds no monitor either.
The monitor count the program logs must be the one GTK has, with a line per monitor. Each run
has fresh XDG folders, its own temporary and artefact folders, on lavapipe:
1. QUOVIX_NATIVE_RENDERER_SMOKE "1": the parked main window's line, "native welcome smoke
   passed: ...", welcome.png and welcome-3d.png (the Top view, then tilted: they differ), the four
   panel lines, then status 1 with "native renderer smoke test failed: Native OS input smoke
   currently requires Win32; validate GTK input interactively on Linux".
--full runs the same with QUOVIX_NATIVE_SMOKE_SKIP_OS_INPUT "1" instead: "native OS camera input
skipped", the resize, maximise and restore lines, "native renderer smoke monitors: 1 detected" and
its monitor line, then every pass line of the sequence in order (file queue, new features,
Tables, Properties, the main GUI smoke's groups, the edits with their property and demesh
checks, group 8, the footer, the last screenshot's) and status 0.
--shots copies the pictures there. Waits scale with QUOVIX_SELFCHECK_WAIT_SCALE. Without a
Vulkan driver or openbox the smoke is skipped (exit status 77).
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402
import selfcheck_smoke  # noqa: E402

check = viewer.check
PNG = b"\x89PNG\r\n\x1a\n"
FAILED = "native renderer smoke test failed: "
OS_INPUT = ("Native OS input smoke currently requires Win32; validate GTK input interactively "
            "on Linux")
WELCOME = "native welcome smoke passed: extruded Inter letters, Top camera, privacy disclosure"
PARKED = "native parked fallback smoke passed: no web 3D canvas or model-loader hook"
PANELS = ("native renderer smoke step: left collapsed at ",
          "native renderer smoke step: right collapsed at ",
          "native renderer smoke step: left opened at ",
          "native renderer smoke step: right opened at ")
SKIPPED = "native OS camera input skipped"
QUEUE = ("native file queue smoke passed: invalid replacement preserved scene; subsequent Add "
         "succeeded")
FEATURES = ("native V14/V17/V10 feature smoke passed: GPU rectangle, shared selection, "
            "cold/warm detail, camera, axis/arbitrary caps, face-picked plane")
TABLES = ("native tables panel smoke passed: delayed hydration, IFC class/filter rows and groups, "
          "table/chart, chart edits round-trip, resize, child ownership, close/reopen")
PROPERTIES = "native Properties live IPC smoke passed"
GROUPS = "native feedback 1-4 GUI smoke passed: "
POINTS = "native point panel smoke passed: "
SETTINGS = ("native detailed settings smoke passed: ", "native feedback 5-7 GUI smoke passed: ")
# Every pass line after the Properties one, in the order the full sequence logs them.
FULL = (GROUPS, POINTS) + SETTINGS + (
        # The edit check runs the property edit and demesh checks before its own line.
        "native D34 properties smoke passed: ",
        "native demesh smoke passed: ",
        "native edits smoke passed: ",
        "native feedback 8 GUI smoke passed: ",
        "native footer smoke passed: ",
        "native renderer smoke screenshot passed: ",
        "native renderer smoke test passed")


def in_order(text, lines):
    """Each of `lines` in `text`, one after the other; the first that is not, or None."""
    at = 0
    for line in lines:
        found = text.find(line, at)
        if found < 0:
            return line
        at = found + len(line)
    return None


def run_smoke(work, name, extra, shots):
    run = viewer.fresh_work(os.path.join(work, name))
    artifacts = os.path.join(run, "artifacts")
    env = {"QUOVIX_NATIVE_RENDERER_SMOKE": "1", "QUOVIX_NATIVE_GUI_ARTIFACT_DIR": artifacts,
           "TMPDIR": os.path.join(run, "tmp"),
           # The header export saves here, never through a dialog.
           "QUOVIX_SAVE_TEST_DIR": os.path.join(run, "saves"), **extra}
    os.makedirs(env["TMPDIR"], exist_ok=True)
    program = viewer.Program(selfcheck_smoke.PROGRAM, run, mode_smoke.free_port(), env=env)
    try:
        status = selfcheck_smoke.ended(program, name,
                                       selfcheck_smoke.scaled(viewer.START_TIMEOUT + 60))
        text = program.log_text()
        return status, text, artifacts
    finally:
        program.stop()
        if shots:
            os.makedirs(shots, exist_ok=True)
            for picture in ("welcome.png", "welcome-3d.png"):
                source = os.path.join(artifacts, picture)
                if os.path.isfile(source):
                    shutil.copy(source, os.path.join(shots, name + "-" + picture))


def sequence_stops_at_os_input(work, shots):
    status, text, artifacts = run_smoke(work, "sequence", {}, shots)
    missing = in_order(text, (PARKED, WELCOME) + PANELS + (FAILED + OS_INPUT,))
    check(missing is None, "sequence: no %r (in order) in the log" % missing)
    check(status == 1, "sequence: the program ended with %d" % status)
    pictures = []
    for picture in ("welcome.png", "welcome-3d.png"):
        path = os.path.join(artifacts, picture)
        check(os.path.isfile(path), "sequence: no %s" % path)
        with open(path, "rb") as f:
            pictures.append(f.read())
        check(pictures[-1].startswith(PNG) and len(pictures[-1]) > 1000,
              "sequence: %s is no picture" % picture)
    check(pictures[0] != pictures[1], "sequence: the tilted welcome looks like the Top view")
    check(SKIPPED not in text and "smoke monitors" not in text,
          "sequence: a step after the OS input ran")
    print("sequence: status 1 at the OS input step; welcome.png %d bytes, welcome-3d.png %d "
          "bytes" % (len(pictures[0]), len(pictures[1])))


def full_sequence(work, shots):
    status, text, _ = run_smoke(work, "full", {"QUOVIX_NATIVE_SMOKE_SKIP_OS_INPUT": "1"}, shots)
    missing = in_order(text, PANELS + (
        SKIPPED, "native renderer smoke resize passed: ",
        "native renderer smoke maximize passed: ", "native renderer smoke restore passed: ",
        "native renderer smoke monitors: 1 detected",
        "native renderer smoke monitor move passed: ",
        "native renderer smoke monitor passed: screen 1600x1000 @ 100%",
        QUEUE, FEATURES, TABLES, PROPERTIES) + FULL)
    check(missing is None, "full: no %r (in order) in the log" % missing)
    check(OS_INPUT not in text, "full: the OS input step still failed")
    check(FAILED not in text, "full: a step failed")
    check(status == 0, "full: the program ended with %d" % status)
    for line in text.splitlines():
        if ("smoke monitor passed" in line or "screenshot passed" in line
                or "of it waiting" in line):
            print("full: " + line.split("] ", 1)[-1].split("] ", 1)[-1])
    print("full: every step passed")


def run(args):
    selfcheck_smoke.PROGRAM = args.program
    work = os.path.abspath(args.work)
    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        check(manager.poll() is None, "openbox did not start")
        if args.full:
            full_sequence(work, args.shots)
        else:
            sequence_stops_at_os_input(work, args.shots)
    finally:
        manager.terminate()
        manager.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (("--shots", {"default": None}),
                                     ("--full", {"action": "store_true"})),
                               lambda args: None if shutil.which("openbox")
                               else "no openbox (a window manager) installed"))
