#!/usr/bin/env python3
"""The grid, surface and open-format GUI checks on the real program, one run each.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 gui_checks_smoke.py --check grids --program build/.../quovix-desktop \
        --work /tmp/gui-grids

Fresh XDG folders, on lavapipe, in the application layout, the renderer smoke started with the
check's switch:
- grids: QUOVIX_NATIVE_GRIDS_TEST=1; status 0, "native grids GUI smoke passed", and in the
  artefact folder grids.ifc, grids-all.png and verification.json with models 2, levels 4,
  vertices 24 and labels 16. Without the artefact folder: status 1 with "grid test artifact
  directory required" and no file written.
- open-formats: QUOVIX_NATIVE_OPEN_FORMATS_TEST=1; status 0, every verification.json key true,
  ifcx.png and ifczip.png written. Without the folder: "Format test artifact directory required".
- surfaces: QUOVIX_NATIVE_OPEN_FORMATS_TEST=1 and QUOVIX_NATIVE_SURFACES_TEST=1; status 0,
  verification.json with seven tools. Without the folder: "Artifact directory required".
--refusal-only runs the run without the folder alone, for each of a comma-separated --check list. --shots copies the pictures there. Waits scale with QUOVIX_SELFCHECK_WAIT_SCALE. Without a
Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402
import selfcheck_smoke  # noqa: E402

check = viewer.check
PNG = b"\x89PNG\r\n\x1a\n"
FAILED = "native renderer smoke test failed: "

CHECKS = {
    "grids": {
        "switches": {"QUOVIX_NATIVE_GRIDS_TEST": "1"},
        "passed": "native grids GUI smoke passed",
        "missing": "grid test artifact directory required",
        "pictures": ("grids-all.png",),
        "files": ("grids.ifc",),
        "verification": {"passed": True, "models": 2, "levels": 4, "vertices": 24, "labels": 16,
                         "sparseStore": True, "compactWindow": True, "reopen": True,
                         "hideShow": True},
    },
    "open-formats": {
        "switches": {"QUOVIX_NATIVE_OPEN_FORMATS_TEST": "1"},
        "passed": "native renderer smoke test passed",
        "missing": "Format test artifact directory required",
        "pictures": ("ifcx.png", "ifczip.png"),
        "files": ("Модель.ifczip", "invalid.ifcx", "points.ifcx"),
        "verification": {k: True for k in (
            "addAndReplace", "archiveIdentity", "ifcxPointsAndFooter",
            "invalidReplacementPreserved", "nativeIfcx", "nativeIfczip", "passed", "properties")},
    },
    "surfaces": {
        "switches": {"QUOVIX_NATIVE_OPEN_FORMATS_TEST": "1", "QUOVIX_NATIVE_SURFACES_TEST": "1"},
        "passed": "native renderer smoke test passed",
        "missing": "Artifact directory required",
        "pictures": (),
        "files": ("cloud.xyz",),
        "verification": {"passed": True, "childWebviewsOnly": True,
                         "tools": ["section", "clip", "walk", "sun", "points", "grids", "markup"]},
    },
}


def run_once(work, name, env):
    run = viewer.fresh_work(os.path.join(work, name))
    tmp = os.path.join(run, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = {"QUOVIX_NATIVE_RENDERER_SMOKE": "1", "TMPDIR": tmp, **env}
    since = time.monotonic()
    program = viewer.Program(selfcheck_smoke.PROGRAM, run, mode_smoke.free_port(), env=env)
    try:
        status = selfcheck_smoke.ended(program, name,
                                       selfcheck_smoke.scaled(viewer.START_TIMEOUT + 120))
        return status, program.log_text(), run, time.monotonic() - since
    finally:
        program.stop()


def failure_of(text):
    lines = [line for line in text.splitlines() if FAILED in line]
    return lines[-1].split(FAILED, 1)[1] if lines else "no failure line"


def passes(args, expected):
    artifacts = os.path.join(os.path.abspath(args.work), "artifacts")
    shutil.rmtree(artifacts, ignore_errors=True)
    status, text, _, seconds = run_once(
        args.work, "run", {**expected["switches"], "QUOVIX_NATIVE_GUI_ARTIFACT_DIR": artifacts})
    check(status == 0, "%s: the program ended with %d: %s" % (args.check, status, failure_of(text)))
    check(expected["passed"] in text, "%s: no %r in the log" % (args.check, expected["passed"]))
    for name in expected["files"]:
        check(os.path.isfile(os.path.join(artifacts, name)), "%s: no %s" % (args.check, name))
    for picture in expected["pictures"]:
        path = os.path.join(artifacts, picture)
        check(os.path.isfile(path), "%s: no %s" % (args.check, picture))
        with open(path, "rb") as f:
            check(f.read(8) == PNG, "%s: %s is no PNG" % (args.check, picture))
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            shutil.copy(path, os.path.join(args.shots, picture))
    with open(os.path.join(artifacts, "verification.json")) as f:
        verification = json.load(f)
    for key, value in expected["verification"].items():
        check(verification.get(key) == value,
              "%s: verification.json %s is %r, not %r" % (args.check, key, verification.get(key), value))
    print("%s: status 0 in %.1f s; verification.json %s" % (args.check, seconds,
                                                             json.dumps(verification, sort_keys=True)))


def refuses_without_folder(args, expected):
    status, text, run, _ = run_once(args.work, "no-folder",
                                    {**expected["switches"], "QUOVIX_NATIVE_GUI_ARTIFACT_DIR": None})
    check(status == 1, "%s without a folder: the program ended with %d" % (args.check, status))
    check(failure_of(text) == expected["missing"],
          "%s without a folder: failed with %r" % (args.check, failure_of(text)))
    for name in expected["files"] + expected["pictures"] + ("verification.json",):
        for root, _, files in os.walk(run):
            check(name not in files, "%s without a folder: %s written in %s" % (args.check, name, root))
    print("%s without a folder: status 1, %r" % (args.check, expected["missing"]))


def run(args):
    selfcheck_smoke.PROGRAM = args.program
    names = args.check.split(",")
    for name in names:
        check(name in CHECKS, "unknown check %r" % name)
    check(args.refusal_only or len(names) == 1, "only --refusal-only takes several checks")
    work = args.work
    for name in names:
        args.check = name
        args.work = os.path.join(work, name) if len(names) > 1 else work
        refuses_without_folder(args, CHECKS[name])
        if not args.refusal_only:
            passes(args, CHECKS[name])


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run, (("--check", {"required": True}),
                                     ("--shots", {"default": None}),
                                     ("--refusal-only", {"action": "store_true"}))))
