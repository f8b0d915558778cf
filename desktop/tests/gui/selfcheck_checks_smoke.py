#!/usr/bin/env python3
"""The renderer self-checks on the real program, one per run of this smoke (--check):

federation  QUOVIX_NATIVE_RENDERER_FED_PATHS of IfcOpenHouse twice and then ISSUE_044 ends with 0
            and logs the hub check's line after the renderer check's member line; "a;c;a" ends
            with 1 and the "must be `A;A;C`" refusal quoting its pieces.
graphics    without QUOVIX_NATIVE_GRAPHICS_REPORT the check ends with 1 and logs
            {"error":"graphics report path missing","success":false}; on IfcOpenHouse it ends
            with 0, its report has seven presets in sweep order and "minimizedLoads" true, and
            colors-original.png differs from colors-calm.png and equals colors-restored.png.
points      on simple.las (1,065 points) it ends with 0; the report's "removed" probe shows 0
            points and the GPU allocations fell by at least 20 bytes a point. It opens the
            checkout's testdata/native-release.ifc beside the scan (skipped while that is absent).

Each run has fresh XDG folders (its own settings and cache) on lavapipe. Minimising needs a window
manager: openbox runs on the display while the graphics check does. The waits scale with
QUOVIX_SELFCHECK_WAIT_SCALE (default 1). Skipped (77) without a Vulkan driver or the sample files.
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
from selfcheck_smoke import scaled  # noqa: E402

check = viewer.check
HOUSE = "IfcOpenHouse_IFC4.ifc"
OTHER = "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc"
SCAN = os.path.join("las", "simple.las")
SCAN_POINTS = 1065
RELEASE_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "testdata", "native-release.ifc")
PRESET_SWEEP = ["saving", "light", "quality", "maximum", "quality", "light", "saving"]
FED_HUB_LINE = ("native renderer federation hub test: add/remove/re-add/replace kept registry "
                "and renderer in step")
# How long one run may take: the checks' own waits are scaled down, so a failing check ends far
# sooner; a passing graphics sweep alone takes about 30 s of fixed sleeps and wheel loops.
RUN_LIMIT = 240.0
RUN_FLOOR = 150.0


def run_check(work, name, env):
    """Runs the program with `env` until it ends; (status, log text, work folder)."""
    folder = viewer.fresh_work(os.path.join(work, name))
    env = {"QUOVIX_NATIVE_LAYOUT": "diagnostic", **env}
    program = viewer.Program(PROGRAM, folder, mode_smoke.free_port(), env=env)
    started = time.monotonic()
    limit = max(scaled(RUN_LIMIT), RUN_FLOOR)
    try:
        try:
            status = program.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("%s: the program did not end within %.0f s" % (name, limit))
        with open(os.path.join(folder, "program.log"), errors="replace") as f:
            text = f.read() + program.log_text()
        print("%s: status %d after %.1f s" % (name, status, time.monotonic() - started))
        return status, text, folder
    finally:
        program.stop()


def report_of(path):
    with open(path) as f:
        return json.load(f)


def federation(args):
    models = os.path.abspath(args.models)
    house, other = os.path.join(models, HOUSE), os.path.join(models, OTHER)
    status, text, _ = run_check(args.work, "federation-refused", {
        "QUOVIX_NATIVE_RENDERER_FEDERATION_TEST": "1",
        "QUOVIX_NATIVE_RENDERER_FED_PATHS": "a;c;a"})
    refusal = ('native renderer federation test failed: QUOVIX_NATIVE_RENDERER_FED_PATHS must be '
               '`A;A;C` (A twice), got ["a", "c", "a"]')
    check(status == 1, "a;c;a: the program ended with %d" % status)
    check(refusal in text, "a;c;a: no %r in the log" % refusal)
    print("a;c;a: status 1, %r" % refusal)

    status, text, _ = run_check(args.work, "federation", {
        "QUOVIX_NATIVE_RENDERER_FEDERATION_TEST": "1",
        "QUOVIX_NATIVE_RENDERER_FED_PATHS": ";".join((house, house, other))})
    failed = [line for line in text.splitlines() if "federation test failed" in line]
    check(status == 0, "federation: the program ended with %d: %s" % (status, failed))
    members = [line for line in text.splitlines()
               if "native renderer federation test: 3 members," in line]
    check(members, "federation: no member line in the log")
    check(FED_HUB_LINE in text, "federation: no hub line in the log")
    check("native renderer federation test passed" in text, "federation: no passed line")
    check(text.index(members[0]) < text.index(FED_HUB_LINE),
          "federation: the hub check ran before the renderer check")
    print("federation: %s" % members[0].split("native renderer federation test: ")[1])
    print("federation: status 0, %r" % FED_HUB_LINE)


def with_window_manager(run):
    """Runs `run()` with openbox managing the display (minimise needs one); without openbox as is."""
    if not shutil.which("openbox"):
        print("openbox is not installed; minimising may not take effect")
        return run()
    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        return run()
    finally:
        manager.terminate()
        try:
            manager.wait(timeout=5)
        except subprocess.TimeoutExpired:
            manager.kill()


def graphics(args):
    house = os.path.join(os.path.abspath(args.models), HOUSE)
    status, text, _ = run_check(args.work, "graphics-no-report", {
        "QUOVIX_NATIVE_GRAPHICS_TEST": "1", "IFC_AUTO_OPEN": house})
    line = 'native graphics integration test: {"error":"graphics report path missing","success":false}'
    check(status == 1, "no report path: the program ended with %d" % status)
    check(line in text, "no report path: no %r in the log" % line)
    print("no report path: status 1, %r" % line)

    shots = os.path.join(os.path.abspath(args.work), "graphics-shots")
    shutil.rmtree(shots, ignore_errors=True)
    report_path = os.path.join(shots, "nested", "graphics.json")
    status, text, _ = with_window_manager(lambda: run_check(args.work, "graphics", {
        "QUOVIX_NATIVE_GRAPHICS_TEST": "1", "IFC_AUTO_OPEN": house,
        "QUOVIX_NATIVE_GRAPHICS_REPORT": report_path}))
    check(os.path.isfile(report_path), "graphics: no report at %s" % report_path)
    report = report_of(report_path)
    check(status == 0 and report.get("success") is True,
          "graphics: status %d, report %s" % (status, json.dumps(report)[:400]))
    presets = [entry.get("preset") for entry in report["presets"]]
    check(presets == PRESET_SWEEP, "graphics: presets %r" % presets)
    check(report.get("minimizedLoads") is True and report.get("idleStops") is True,
          "graphics: minimizedLoads %r, idleStops %r"
          % (report.get("minimizedLoads"), report.get("idleStops")))
    check(all(report["colorPresentation"].get(k) is True for k in
              ("live", "noGpuAllocations", "preservesPresetCameraTools", "restoresOriginal")),
          "graphics: colour presentation %r" % report["colorPresentation"])
    folder = os.path.dirname(report_path)
    colours = {}
    for name in ("original", "calm", "restored"):
        with open(os.path.join(folder, "colors-%s.png" % name), "rb") as f:
            colours[name] = f.read()
    check(colours["original"] != colours["calm"], "graphics: the calm capture equals the original")
    check(colours["original"] == colours["restored"], "graphics: the restored capture differs")
    for preset in ("saving", "light", "quality", "maximum"):
        check(os.path.isfile(os.path.join(folder, preset + ".png")), "graphics: no %s.png" % preset)
    for entry in report["presets"]:
        print("graphics: %s: fps_during_changed_scene: %.1f" % (entry["preset"],
                                                               entry["fpsDuringChangedScene"]))
    print("graphics: status 0, 7 presets, minimizedLoads true, captures in %s" % folder)


def points(args):
    scan = os.path.join(os.path.abspath(args.scans), SCAN)
    shots = os.path.join(os.path.abspath(args.work), "points-shots")
    shutil.rmtree(shots, ignore_errors=True)
    report_path = os.path.join(shots, "points.json")
    status, text, _ = run_check(args.work, "points", {
        "QUOVIX_NATIVE_POINTS_TEST": "1", "IFC_AUTO_OPEN": scan,
        "QUOVIX_NATIVE_POINTS_REPORT": report_path})
    failed = [line for line in text.splitlines() if "native points GPU test failed" in line]
    check(status == 0 and "native points GPU test passed" in text,
          "points: status %d: %s" % (status, failed))
    report = report_of(report_path)
    check(report.get("loaded", {}).get("points") == SCAN_POINTS,
          "points: loaded %r" % report.get("loaded", {}).get("points"))
    check(report["removed"].get("points") == 0, "points: removed %r" % report["removed"])
    before, after = report["gpuAllocationsBeforeRemoval"], report["gpuAllocationsAfterRemoval"]
    check(before is not None and after is not None, "points: no GPU allocation report")
    released = before[0] - after[0]
    check(released >= 20 * SCAN_POINTS, "points: only %d bytes released" % released)
    for name in ("rgb", "height", "intensity", "classification", "mixed-ifc", "removed"):
        check(os.path.isfile(os.path.join(shots, "points-%s.png" % name)), "points: no %s" % name)
    print("points: removed shows 0 points; released_bytes: %d (at least %d)"
          % (released, 20 * SCAN_POINTS))


def run(args):
    global PROGRAM
    PROGRAM = args.program
    args.work = os.path.abspath(args.work)
    {"federation": federation, "graphics": graphics, "points": points}[args.check](args)


def missing(args):
    needed = []
    if args.check in ("federation", "graphics"):
        needed = [os.path.join(args.models or "", HOUSE), os.path.join(args.models or "", OTHER)]
    if args.check == "points":
        # The IFC model the check opens beside the scan: beside the program, else the checkout's.
        beside = os.path.join(os.path.dirname(os.path.abspath(args.program)), "testdata",
                              "native-release.ifc")
        needed = [os.path.join(args.scans or "", SCAN),
                  beside if os.path.isfile(beside) else RELEASE_MODEL]
    absent = [path for path in needed if not os.path.isfile(path)]
    return ("missing " + ", ".join(absent)) if absent else None


PROGRAM = None

if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (
        ("--check", {"required": True, "choices": ("federation", "graphics", "points")}),
        ("--models", {"default": None}),
        ("--scans", {"default": None})), missing))
