#!/usr/bin/env python3
"""The tool-window and small panel checks on the real program, one check a run.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 selfcheck_panels_smoke.py --check tool-ui --program build/.../quovix-desktop \
        --work /tmp/panels
openbox manages the windows. Each run has fresh XDG folders and its own artefact folder, on
lavapipe, in the application layout:
- tool-ui: QUOVIX_NATIVE_TOOL_UI_TEST "1" logs "native file queue smoke passed: ..." and then
  "native tool UI smoke passed: ...", ends with 0, and leaves native-markup.png (a picture).
- sun: QUOVIX_NATIVE_SUN_PANEL_TEST "1" logs "native sun panel focused test passed", ends with 0,
  and the stored sun block is the one it started with.
- memory: QUOVIX_NATIVE_MEMORY_UI_TEST "1" logs "native memory advice smoke passed: ...", ends
  with 0; the hub key it changed was put back (the check itself restores it before logging).
- bcf: QUOVIX_NATIVE_BCF_PANEL_TEST "1" on the release test model logs "native BCF focused panel
  test passed", ends with 0, and leaves bcf.result.json with "success" true beside the test
  settings file.
--shots copies the pictures there. Waits scale with QUOVIX_SELFCHECK_WAIT_SCALE. Without a
Vulkan driver or openbox the smoke is skipped (exit status 77).
"""

import json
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
QUEUE = "native file queue smoke passed: "
TOOL_UI = ("native tool UI smoke passed: shared Section/Clip panels, saved cuts, face/two-point "
           "controls, live renderer changes, window reopen/Escape, Markup switch/window/drawing/"
           "undo/redo/text")
SUN = "native sun panel focused test passed"
MEMORY = ("native memory advice smoke passed: bottom placement, hit-testable close, hub and "
          "source cleared, reload, repeated refusals, Settings")
BCF = "native BCF focused panel test passed"


# The sun block the sun check starts from, written as the run's settings file; the check must
# leave it so.
SUN_BLOCK = {"enabled": False, "hour": 9.5, "intensity": 0.66, "ambient": 0.34,
             "softness": 0.25}


def run_check(work, name, env, shots):
    run = viewer.fresh_work(os.path.join(work, name))
    artifacts = os.path.join(run, "artifacts")
    env = {"QUOVIX_NATIVE_GUI_ARTIFACT_DIR": artifacts, "TMPDIR": os.path.join(run, "tmp"),
           **env}
    os.makedirs(env["TMPDIR"], exist_ok=True)
    program = viewer.Program(selfcheck_smoke.PROGRAM, run, mode_smoke.free_port(), env=env)
    try:
        status = selfcheck_smoke.ended(program, name,
                                       selfcheck_smoke.scaled(viewer.START_TIMEOUT + 120))
        return status, program.log_text(), run, artifacts
    finally:
        program.stop()
        if shots and os.path.isdir(artifacts):
            os.makedirs(shots, exist_ok=True)
            for picture in os.listdir(artifacts):
                if picture.endswith(".png"):
                    shutil.copy(os.path.join(artifacts, picture),
                                os.path.join(shots, name + "-" + picture))


def tool_ui(work, shots):
    status, text, _, artifacts = run_check(work, "tool-ui", {"QUOVIX_NATIVE_TOOL_UI_TEST": "1"},
                                           shots)
    queue = text.find(QUEUE)
    check(queue >= 0, "tool-ui: no %r in the log" % QUEUE)
    check(text.find(TOOL_UI, queue) > queue, "tool-ui: no tool UI pass line after the queue's")
    check(status == 0, "tool-ui: the program ended with %d" % status)
    with open(os.path.join(artifacts, "native-markup.png"), "rb") as f:
        picture = f.read()
    check(picture.startswith(PNG) and len(picture) > 1000, "tool-ui: native-markup.png is no picture")
    print("tool-ui: passed; native-markup.png %d bytes" % len(picture))


def sun(work, shots):
    prefs = os.path.join(os.path.abspath(work), "sun-prefs", "settings.json")
    shutil.rmtree(os.path.dirname(prefs), ignore_errors=True)
    os.makedirs(os.path.dirname(prefs))
    # The switch runs the native renderer whatever the stored path says; a stored web view path
    # would rightly ask for a restart, which the check must not see. The user here chose native.
    with open(prefs, "w") as f:
        json.dump({"mode": "native", "sun": SUN_BLOCK}, f)
    status, text, _, _ = run_check(work, "sun", {"QUOVIX_NATIVE_SUN_PANEL_TEST": "1",
                                                 "QUOVIX_NATIVE_TEST_SETTINGS_FILE": prefs},
                                   shots)
    check(SUN in text, "sun: no %r in the log" % SUN)
    check(status == 0, "sun: the program ended with %d" % status)
    with open(prefs) as f:
        block = json.load(f).get("sun")
    check(block == SUN_BLOCK, "sun: the sun block is %s afterwards, was %s"
          % (json.dumps(block), json.dumps(SUN_BLOCK)))
    print("sun: passed; sun block unchanged %s" % json.dumps(block))


def memory(work, shots):
    status, text, _, _ = run_check(work, "memory", {"QUOVIX_NATIVE_MEMORY_UI_TEST": "1"}, shots)
    check(MEMORY in text, "memory: no %r in the log" % MEMORY)
    check(status == 0, "memory: the program ended with %d" % status)
    print("memory: passed")


def bcf(work, shots, release):
    run = os.path.join(work, "bcf")
    prefs = os.path.join(os.path.abspath(work), "bcf-prefs", "settings.json")
    os.makedirs(os.path.dirname(prefs), exist_ok=True)
    status, text, _, _ = run_check(work, "bcf", {
        "QUOVIX_NATIVE_BCF_PANEL_TEST": "1", "QUOVIX_NATIVE_TEST_SETTINGS_FILE": prefs,
        "IFC_AUTO_OPEN": release, "QUOVIX_SAVE_TEST_DIR": os.path.join(run, "saved")}, shots)
    result_path = os.path.join(os.path.dirname(prefs), "bcf.result.json")
    check(os.path.isfile(result_path), "bcf: no bcf.result.json beside the test settings")
    with open(result_path) as f:
        result = json.load(f)
    check(BCF in text, "bcf: no %r in the log (result %s)" % (BCF, json.dumps(result)))
    check(result.get("success") is True, "bcf: the result says %s" % json.dumps(result))
    check(status == 0, "bcf: the program ended with %d" % status)
    print("bcf: passed")


def run(args):
    selfcheck_smoke.PROGRAM = args.program
    work = os.path.abspath(args.work)
    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        check(manager.poll() is None, "openbox did not start")
        started = time.monotonic()
        if args.check == "tool-ui":
            tool_ui(work, args.shots)
        elif args.check == "sun":
            sun(work, args.shots)
        elif args.check == "memory":
            memory(work, args.shots)
        elif args.check == "bcf":
            bcf(work, args.shots, args.release)
        else:
            raise viewer.SmokeFailure("unknown check %r" % args.check)
        print("%s: %.1f s" % (args.check, time.monotonic() - started))
    finally:
        manager.terminate()
        manager.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (("--check", {"required": True}),
                                     ("--shots", {"default": None}),
                                     ("--release", {"default": ""})),
                               lambda args: None if shutil.which("openbox")
                               else "no openbox (a window manager) installed"))
