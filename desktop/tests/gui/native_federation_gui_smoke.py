#!/usr/bin/env python3
"""The federation GUI smoke on the real program (QUOVIX_NATIVE_OPEN_FORMATS_TEST and
QUOVIX_NATIVE_L14_TEST), in the application layout on lavapipe:

1. Without QUOVIX_NATIVE_GUI_ARTIFACT_DIR the program ends with 1, logs "Artifact directory
   required" and writes no fixture anywhere under its work folder.
2. With it, the check opens the IFCX test document, located.ifc and survey.xyz, drives the file
   cards, layers and placement forms of the Properties panel, commits, undoes and redoes, saves
   and reopens; the program ends with 0, every key of verification.json is true, the three
   placement records moved x by 5, and federation.png is a non-empty PNG.

Run under its own X server and session bus (CTest does). Skipped (77) without a Vulkan driver or
the test documents.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402
from selfcheck_smoke import scaled  # noqa: E402

check = viewer.check
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testdata")
RUN_LIMIT = 240.0
SWITCHES = {"QUOVIX_NATIVE_OPEN_FORMATS_TEST": "1", "QUOVIX_NATIVE_L14_TEST": "1"}


def run(program_path, work, env):
    folder = viewer.fresh_work(work)
    program = viewer.Program(program_path, folder, mode_smoke.free_port(), env=env)
    try:
        status = program.process.wait(timeout=max(scaled(RUN_LIMIT), 120.0))
    except subprocess.TimeoutExpired:
        program.process.kill()
        raise viewer.SmokeFailure("the program did not end within the limit")
    return status, program.log_text(), folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.path.exists(os.path.join(TESTDATA, "native-ifcx.ifcx")):
        print("test documents absent; skipped")
        return 77
    if not viewer.vulkan_available():
        print("no Vulkan driver; skipped")
        return 77

    status, log, folder = run(args.program, os.path.join(args.work, "unset"),
                              {**SWITCHES, "QUOVIX_NATIVE_GUI_ARTIFACT_DIR": None})
    check(status == 1, "without an artefact folder the program ends with 1, not %s" % status)
    check("Artifact directory required" in log, "the unset folder's text is logged")
    for root, _dirs, files in os.walk(folder):
        for name in ("located.ifc", "survey.xyz", "fire.ifcx"):
            check(name not in files, "no %s written (found in %s)" % (name, root))

    artefacts = os.path.abspath(os.path.join(args.work, "artefacts"))
    started = time.monotonic()
    status, log, _ = run(args.program, os.path.join(args.work, "run"),
                         {**SWITCHES, "QUOVIX_NATIVE_GUI_ARTIFACT_DIR": artefacts})
    took = time.monotonic() - started
    if status != 0:
        tail = "\n".join(line for line in log.splitlines() if "failed" in line or "error" in line)
        raise viewer.SmokeFailure("the federation smoke ended with %s:\n%s" % (status, tail[-3000:]))
    with open(os.path.join(artefacts, "verification.json")) as f:
        verification = json.load(f)
    for key, value in verification.items():
        if key != "filePlacementForms":
            check(value is True, "verification %s is true" % key)
    forms = verification["filePlacementForms"]
    check([f["id"] for f in forms] == ["m0", "m1", "m2"], "three placement records in order")
    for f in forms:
        check(abs(f["after"][0] - f["before"][0] - 5) < 0.03, "%s moved x by 5" % f["id"])
    with open(os.path.join(artefacts, "federation.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "federation.png is a PNG")
    print("federation GUI smoke passed in %.1f s" % took)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except viewer.SmokeFailure as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
