#!/usr/bin/env python3
"""One renderer check on the real program: its switch runs it on the opened model and the run ends.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 renderer_check_smoke.py --check pick --program build/.../quovix-desktop \
        --work /tmp/pick --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

Fresh XDG folders, its own settings and cache, on lavapipe, in the application layout:
- pick: QUOVIX_NATIVE_RENDERER_PICK_TEST=1 on the model; status 0, "native renderer pick test
  passed" and each step's line in the log, and the report with "success" true and "error" null.
- instance: QUOVIX_NATIVE_RENDERER_INSTANCE_TEST=1 with instancing on; status 0, the probed
  entity's line, the pick and ray agreeing, and "native renderer instance test passed".
The waits scale with QUOVIX_SELFCHECK_WAIT_SCALE (default 1). Without a Vulkan driver the smoke
is skipped (exit status 77).
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

check = viewer.check

PICK_LINES = ("native renderer pick test: centre click selected entity",
              "native renderer pick test: raycast agrees",
              "native renderer pick test: measured",
              "native renderer pick test: hid entity",
              "native renderer pick test: section plane clip + restore ok",
              "native renderer pick test: orthographic pick/raycast/measure passed",
              "native renderer pick test: Ctrl-click selection toggle passed",
              "native renderer pick test passed")
INSTANCE_LINES = ("native renderer instance test: probing entity",
                  "native renderer instance test: GPU pick and raycast agree on entity",
                  "native renderer instance test passed")


def scaled(seconds):
    try:
        scale = float(os.environ.get("QUOVIX_SELFCHECK_WAIT_SCALE", "1"))
    except ValueError:
        scale = 1.0
    return seconds * (scale if scale > 0 else 1.0)


def run_check(args, switch, extra, lines):
    work = viewer.fresh_work(os.path.abspath(args.work))
    env = {switch: "1", "IFC_AUTO_OPEN": os.path.abspath(args.model), **extra}
    since = time.monotonic()
    program = viewer.Program(args.program, work, mode_smoke.free_port(), env=env)
    try:
        try:
            status = program.process.wait(timeout=scaled(viewer.START_TIMEOUT + 60))
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("the program did not end")
        said = program.log_text()
        failed = [line for line in said.splitlines() if " test failed: " in line]
        check(status == 0, "the program ended with %d: %s" % (status, failed[-1:] or "no failure line"))
        for line in lines:
            check(line in said, "no %r in the log" % line)
            print([l for l in said.splitlines() if line in l][0].split("] ")[-1])
        print("check_seconds: %.1f" % (time.monotonic() - since))
        return work
    finally:
        program.stop()


def run(args):
    if args.check == "pick":
        report = os.path.join(os.path.abspath(args.work) + "-report.json")
        if os.path.exists(report):
            os.remove(report)
        run_check(args, "QUOVIX_NATIVE_RENDERER_PICK_TEST",
                  {"QUOVIX_NATIVE_D27_PICK_REPORT": report}, PICK_LINES)
        with open(report) as f:
            got = json.load(f)
        check(got.get("success") is True and got.get("error", "absent") is None,
              "the report says %r, %r" % (got.get("success"), got.get("error")))
        check(list(got) == sorted(got), "the report's keys are not sorted: %r" % list(got))
        print("report: \"success\" true, \"error\" null")
    else:
        run_check(args, "QUOVIX_NATIVE_RENDERER_INSTANCE_TEST",
                  {"QUOVIX_NATIVE_RENDERER_INSTANCING": "1"}, INSTANCE_LINES)


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (
        ("--check", {"required": True, "choices": ("pick", "instance")}),
        ("--model", {"required": True})),
        lambda args: None if os.path.isfile(args.model) else "no sample model " + args.model))
