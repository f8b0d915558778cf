#!/usr/bin/env python3
"""The lifecycle, soak, stream, residency and label self-checks on the real program, one group
per run of this smoke (--check):

close      QUOVIX_NATIVE_CLOSE_TEST "fallback" ends with 0 after the web viewer took over (its
           passed line, no second start of the native viewer); "close" opens the settings,
           tables and export windows and closes the viewer, which ends the program with 0;
           "Close" ends with 1 and
           "unknown native close test mode: Close"; "alt-f4-left" with 1 and the Windows-only
           text.
soak       QUOVIX_NATIVE_RENDERER_SOAK_SECONDS "+30" on the house ends with 1 and the Win32 input
           text after the window transitions and the start line; with the OS input skipped an
           8 s soak logs its summary and its verdict follows the figures (20 frames a second,
           at most 128 MB of growth), with exit 0 only when it passed.
stream     on one box (tools/label_boxes) the check ends with 1 and an inconclusive text: the
           model finished first, or its one entity was known when the isolate came.
streaming  on a 20 MB synthetic building (tools/synthetic_building) the isolate sent while the
           model streams in leaves all but one entity hidden: its line with k < n, exit 0.
residency  the spill reload check on the house: reload.json with "pixelsIdentical" true and
           exit 0; without QUOVIX_NATIVE_D22_REPORT_DIR "D22 report directory missing", exit 1
           and no file. The pressure check on a mapped shape drawn instanced, under a 1-byte
           budget: report.json's "pressure" with "nonresidentEntries" above 0 and
           "proxyVertices" 0, "corrupt" with "readFailures" above 0, exit 0; with "1e6" (512 KiB,
           which the model fits in) it fails with the pressure text.
labels     on 1,200 boxes (tools/label_boxes) labels.json has "requested" 1000 and labels.png
           is a picture; exit 0.

Each run has fresh XDG folders on lavapipe. The waits scale with QUOVIX_SELFCHECK_WAIT_SCALE.
Skipped (77) without a Vulkan driver or the sample files.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402
from selfcheck_smoke import scaled  # noqa: E402
from selfcheck_checks_smoke import with_window_manager  # noqa: E402

check = viewer.check
HOUSE = "IfcOpenHouse_IFC4.ifc"
MAPPED = "mapped-shape-with-multiple-items.ifc"
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools")
RUN_LIMIT = 180.0
RUN_FLOOR = 120.0
FALLBACK_PASSED = ("native lifecycle fallback test passed: WebView lazily mounted and visible "
                   "after Native closed")
WINDOWS_ONLY = ("Alt+F4 panel test is Windows-only; Linux window managers handle close shortcuts "
                "globally")
WIN32_INPUT = ("Native OS input smoke currently requires Win32; validate GTK input interactively "
               "on Linux")
NATIVE_START = "native renderer started:"
CLOSE_REQUESTED = "native lifecycle close test: requesting native window close"
VIEWER_CLOSED = "native main window closed: exiting application"


def run_check(work, name, env, layout="diagnostic", limit=RUN_LIMIT):
    """Runs the program with `env` until it ends; (status, log text, work folder, seconds)."""
    folder = viewer.fresh_work(os.path.join(work, name))
    env = {"QUOVIX_NATIVE_LAYOUT": layout, **env}
    started = time.monotonic()
    program = viewer.Program(PROGRAM, folder, mode_smoke.free_port(), env=env)
    limit = max(scaled(limit), RUN_FLOOR)
    try:
        try:
            status = program.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("%s: the program did not end within %.0f s" % (name, limit))
        with open(os.path.join(folder, "program.log"), errors="replace") as f:
            text = f.read() + program.log_text()
        took = time.monotonic() - started
        print("%s: status %d after %.1f s" % (name, status, took))
        return status, text, folder, took
    finally:
        program.stop()


def failed_lines(text):
    return [line for line in text.splitlines() if " failed: " in line][:3]


def report_of(path):
    with open(path) as f:
        return json.load(f)


def close(args):
    status, text, _, _ = run_check(args.work, "close-fallback",
                                   {"QUOVIX_NATIVE_CLOSE_TEST": "fallback"}, layout="app")
    check(status == 0, "fallback: the program ended with %d: %s" % (status, failed_lines(text)))
    check(FALLBACK_PASSED in text, "fallback: no passed line in the log")
    starts = text.count(NATIVE_START)
    check(starts == 1, "fallback: the native viewer started %d times" % starts)
    print("fallback: status 0, %r, one native start" % FALLBACK_PASSED)
    # The viewer closed with three tool windows open ends the program by itself.
    status, text, _, _ = run_check(args.work, "close-viewer", {"QUOVIX_NATIVE_CLOSE_TEST": "close"},
                                   layout="app")
    check(CLOSE_REQUESTED in text, "close: no %r in the log: %s" % (CLOSE_REQUESTED, failed_lines(text)))
    check("process survived native window close" not in text, "close: the program outlived the close")
    check(text.index(CLOSE_REQUESTED) < text.index(VIEWER_CLOSED) if VIEWER_CLOSED in text else False,
          "close: no %r after the request" % VIEWER_CLOSED)
    check(status == 0, "close: the program ended with %d" % status)
    print("close: status 0, %r then %r" % (CLOSE_REQUESTED, VIEWER_CLOSED))
    for mode, line in (("Close", "native lifecycle test failed: unknown native close test mode: Close"),
                       ("alt-f4-left", "native lifecycle test failed: " + WINDOWS_ONLY)):
        status, text, _, _ = run_check(args.work, "close-" + mode.lower(),
                                       {"QUOVIX_NATIVE_CLOSE_TEST": mode}, layout="app")
        check(status == 1, "%s: the program ended with %d" % (mode, status))
        check(line in text, "%s: no %r in the log" % (mode, line))
        print("%s: status 1, %r" % (mode, line))


def soak(args):
    house = os.path.join(os.path.abspath(args.models), HOUSE)
    status, text, _, _ = with_window_manager(lambda: run_check(args.work, "soak-linux", {
        "QUOVIX_NATIVE_RENDERER_SOAK_SECONDS": "+30", "IFC_AUTO_OPEN": house}, layout="app"))
    line = "native renderer soak test failed: " + WIN32_INPUT
    check(status == 1, "soak +30: the program ended with %d" % status)
    check(line in text, "soak +30: no %r in the log" % line)
    started = [l for l in text.splitlines() if "native renderer soak started: 0.5 minutes;" in l]
    check(started, "soak +30: no start line")
    check(text.index(started[0]) < text.index(line), "soak +30: failed before its start line")
    print("soak +30: status 1 after %r, %r" % (started[0].split("harness")[-1].strip(": "), line))

    status, text, _, took = with_window_manager(lambda: run_check(args.work, "soak-skipped", {
        "QUOVIX_NATIVE_RENDERER_SOAK_SECONDS": "8", "IFC_AUTO_OPEN": house,
        "QUOVIX_NATIVE_SMOKE_SKIP_OS_INPUT": "1"}, layout="app"))
    summary = [l for l in text.splitlines() if "native renderer soak summary:" in l]
    check(summary, "soak 8 s: no summary line: %s" % failed_lines(text))
    figures = dict(part.split("=", 1) for part in summary[0].split("summary: ")[1].split()
                   if "=" in part)
    frames = int(figures["frames"])
    fps = figures["avg_fps"]
    delta = float(figures["delta"])
    # The verdict the figures call for: 20 frames a second at least, then at most 128 MB more.
    if frames < 20 * 8:
        expected = "native renderer soak test failed: average FPS too low: " + fps
    elif delta > 128.0:
        expected = "native renderer soak test failed: working set grew by %.1f MB during soak" % delta
    else:
        expected = "native renderer soak test passed"
    check(expected in text, "soak 8 s: %r not in the log: %s" % (expected, failed_lines(text)))
    check(status == (0 if expected.endswith("passed") else 1),
          "soak 8 s: status %d for %r" % (status, expected))
    print("soak 8 s, input skipped: status %d after %.1f s: %s -> %r"
          % (status, took, summary[0].split("summary: ")[1], expected))


def stream(args):
    # One box: its only batch and the end of its load reach the renderer together.
    tiny = os.path.join(os.path.abspath(args.work), "one-box.ifc")
    subprocess.run([sys.executable, os.path.join(TOOLS, "label_boxes", "label_boxes.py"),
                    "--count", "1", tiny], check=True)
    status, text, _, _ = run_check(args.work, "stream-tiny", {
        "QUOVIX_NATIVE_RENDERER_STREAM_TEST": "1", "IFC_AUTO_OPEN": tiny})
    # Which of the two inconclusive ends it meets depends on whether the check saw the batch
    # before the end of the load; both fail.
    ends = ("native renderer stream test failed: inconclusive: the model finished before the "
            "command could be sent",
            "native renderer stream test failed: inconclusive: all 1 entities were already known "
            "when the command arrived")
    met = [line for line in ends if line in text]
    check(status == 1 and met, "tiny: status %d: %s" % (status, failed_lines(text)))
    print("tiny: status 1, %r" % met[0])


def streaming(args):
    big = os.path.join(os.path.abspath(args.work), "synthetic-20mb.ifc")
    if not os.path.isfile(big):
        subprocess.run([sys.executable, os.path.join(TOOLS, "synthetic_building",
                                                     "synthetic_building.py"),
                        "--target-mb", "20", big], check=True, stdout=subprocess.DEVNULL)
    status, text, _, took = run_check(args.work, "stream-20mb", {
        "QUOVIX_NATIVE_RENDERER_STREAM_TEST": "1", "IFC_AUTO_OPEN": big})
    lines = [l for l in text.splitlines() if "native renderer stream test: isolate sent with" in l]
    check(lines, "20 MB: no stream line: %s" % failed_lines(text))
    said = lines[0].split("isolate sent with ")[1]
    known, rest = said.split(" of ", 1)
    total = rest.split(" entities known")[0]
    hidden = rest.split("after load ")[1].split(" hidden")[0]
    known, total, hidden = int(known), int(total), int(hidden)
    check(known < total, "20 MB: the isolate came after the load: %s" % said)
    check(status == 0 and "native renderer stream test passed" in text,
          "20 MB: status %d: %s / %s" % (status, said, failed_lines(text)))
    check(hidden == total - 1, "20 MB: %s" % said)
    print("20 MB: status 0 after %.1f s: isolate sent with %s" % (took, said))


def residency(args):
    d22(args)
    d29(args)


def d22(args):
    house = os.path.join(os.path.abspath(args.models), HOUSE)
    out = os.path.join(os.path.abspath(args.work), "d22-report", "nested")
    status, text, _, _ = run_check(args.work, "d22", {
        "QUOVIX_NATIVE_D22_RELOAD_TEST": "1", "IFC_AUTO_OPEN": house,
        "QUOVIX_NATIVE_D22_REPORT_DIR": out})
    report_path = os.path.join(out, "reload.json")
    check(os.path.isfile(report_path), "D22: no reload.json: %s" % failed_lines(text))
    report = report_of(report_path)
    check(status == 0 and report.get("success") is True and report.get("pixelsIdentical") is True,
          "D22: status %d, report %s" % (status, json.dumps(report)[:300]))
    check(isinstance(report.get("reloadedBatches"), int) and report["reloadedBatches"] > 0,
          "D22: reloadedBatches %r" % report.get("reloadedBatches"))
    for key in ("indexUploads", "vertexUploads", "residency", "chunkUploads"):
        check(isinstance(report.get(key), dict), "D22: %s is not an object" % key)
    print("D22: status 0, pixelsIdentical true, %d batches reloaded" % report["reloadedBatches"])

    status, text, folder, _ = run_check(args.work, "d22-no-dir", {
        "QUOVIX_NATIVE_D22_RELOAD_TEST": "1", "IFC_AUTO_OPEN": house,
        "QUOVIX_NATIVE_D22_REPORT_DIR": None})
    line = "D22 residency test failed: D22 report directory missing"
    check(status == 1 and line in text, "D22 without a folder: status %d: %s"
          % (status, failed_lines(text)))
    written = [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
               if f in ("reload.json", "before.png", "after.png")]
    check(not written, "D22 without a folder wrote %s" % written)
    print("D22 without a folder: status 1, %r, no file" % line)


def d29(args):
    # The pressure check on a mapped shape drawn instanced: under a budget of 1 byte everything
    # leaves the GPU, the instance check still picks from the CPU copy, the picture comes back.
    # The house would do for the budget but its Ctrl-click under pressure is not picked yet.
    sample = os.path.join(os.path.abspath(args.samples), MAPPED)
    out = os.path.join(os.path.abspath(args.work), "d29-report")
    base = {"QUOVIX_NATIVE_D29_TEST": "1", "IFC_AUTO_OPEN": sample,
            "QUOVIX_NATIVE_D29_REPORT_DIR": out, "QUOVIX_NATIVE_RENDERER_INSTANCING": "1"}
    status, text, _, _ = run_check(args.work, "d29", {**base, "QUOVIX_NATIVE_D29_SMALL_BYTES": "+1"})
    report_path = os.path.join(out, "report.json")
    check(os.path.isfile(report_path), "D29: no report.json: %s" % failed_lines(text))
    report = report_of(report_path)
    check(status == 0 and report.get("success") is True,
          "D29: status %d, report %s" % (status, json.dumps(report)[:400]))
    pressure = report["pressure"]["residency"]
    corrupt = report["corrupt"]["residency"]
    check(pressure["nonresidentEntries"] > 0 and pressure["proxyVertices"] == 0,
          "D29: pressure %r" % pressure)
    check(corrupt["readFailures"] > 0, "D29: corrupt %r" % corrupt)
    check(report.get("pixelsRestored") is True and report.get("budgetControlPersisted") is True,
          "D29: %r" % report)
    for name in ("before", "pressure", "restored", "corrupt"):
        check(os.path.isfile(os.path.join(out, name + ".png")), "D29: no %s.png" % name)
    print("D29: status 0, pressure nonresidentEntries %d proxyVertices 0, corrupt readFailures %d"
          % (pressure["nonresidentEntries"], corrupt["readFailures"]))

    # "1e6" is not a number by the switch rule: the budget is 512 KiB, which the small sample
    # fits in, so nothing leaves the GPU and the pressure step fails.
    status, text, _, _ = run_check(args.work, "d29-fits", {**base, "QUOVIX_NATIVE_D29_SMALL_BYTES": "1e6"})
    line = "D29 test failed: D29 pressure did not hide geometry without boxes"
    check(status == 1 and line in text, "D29 1e6: status %d: %s" % (status, failed_lines(text)))
    check(report_of(report_path) == {"error": "D29 pressure did not hide geometry without boxes",
                                     "success": False}, "D29 1e6: report %r" % report_of(report_path))
    print("D29 with 1e6 on a model that fits: status 1, %r" % line)


def labels(args):
    boxes = os.path.join(os.path.abspath(args.work), "label-boxes-1200.ifc")
    subprocess.run([sys.executable, os.path.join(TOOLS, "label_boxes", "label_boxes.py"), boxes],
                   check=True)
    out = os.path.join(os.path.abspath(args.work), "labels-report")
    status, text, _, _ = run_check(args.work, "labels", {
        "QUOVIX_NATIVE_LABEL_TEST": out, "IFC_AUTO_OPEN": boxes})
    report_path = os.path.join(out, "labels.json")
    check(os.path.isfile(report_path), "labels: no labels.json (status %d)" % status)
    report = report_of(report_path)
    check(status == 0 and report.get("success") is True,
          "labels: status %d, report %s" % (status, json.dumps(report)[:300]))
    check(report.get("requested") == 1000, "labels: requested %r" % report.get("requested"))
    with open(os.path.join(out, "labels.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "labels: labels.png is not a PNG")
    print("labels: status 0, requested %d, displayed %r, coverage %.3f"
          % (report["requested"], report.get("displayed"), report.get("coverage", 0.0)))


CHECKS = {"close": close, "soak": soak, "stream": stream, "streaming": streaming,
          "residency": residency, "labels": labels}


def run(args):
    global PROGRAM
    PROGRAM = args.program
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    CHECKS[args.check](args)


def missing(args):
    needed = {"soak": [HOUSE], "residency": [HOUSE]}.get(args.check, [])
    paths = [os.path.join(args.models or "", name) for name in needed]
    if args.check == "residency":
        paths.append(os.path.join(args.samples or "", MAPPED))
    for path in paths:
        if not os.path.isfile(path):
            return "missing " + path
    return None


PROGRAM = None

if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (
        ("--check", {"required": True, "choices": tuple(CHECKS)}),
        ("--models", {"default": None}),
        ("--samples", {"default": None})), missing))
