#!/usr/bin/env python3
"""A model exported as GLB from the running program opens in it again, drawn as the IFC was.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_glb_export_smoke.py --program build/.../quovix-desktop --work /tmp/glb \
        --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc [--checker web/oracles/glb_check.mjs]

On lavapipe, in the diagnostic layout, with saves going to a folder of the work folder
(QUOVIX_NATIVE_SAVE_TEST=1, QUOVIX_SAVE_TEST_DIR):
1. The program starts on the model and draws it (ifc.png).
2. The page calls "export_glb_native" through its IPC client with nothing isolated or hidden:
   the reply names the file in the save folder with its size, meshes, triangles and time, in
   that order; no ".part" is left beside it, and the file begins "glTF", 2 and its length.
3. With --checker (and node), the independent check finds no validator error in the file.
4. A second program started on the GLB draws it (glb.png): a fifth of the viewport differs from
   the background, with the dark red roof among it.
Without the model or a Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (viewport_with_model, wait_for)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, check)

check = viewer.check
KEYS = ["path", "bytes", "meshes", "triangles", "ms"]
# A fifth of the viewport drawn, with the dark red roof among it.
GLB_LEAST = (0.2, 0.0, 0.002)


def glb_box(program, work):
    """The viewport's box on the screen, from the viewer window and the first frame's line."""
    _, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
    frame = opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()), "the first frame")
    x, width, height = (int(v) for v in frame.groups())
    return (ox + x, oy, width, height)


def started(program_path, work, saves, model):
    return viewer.Program(program_path, work, viewer.mode_smoke.free_port(),
                          env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                               "QUOVIX_NATIVE_SAVE_TEST": "1",
                               "QUOVIX_SAVE_TEST_DIR": saves},
                          args=(model,))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    saves = os.path.join(work, "saves")
    model = os.path.realpath(args.model)
    program = started(args.program, work, saves, model)
    page = None
    try:
        opened.viewport_with_model(program, work, "ifc.png")
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        reply = page.call("export_glb_native",
                          {"path": model, "filename": "house.glb", "isolated": None,
                           "hidden": [], "lit": True, "emissive": False}, timeout=180)
        check("ok" in reply, "export_glb_native answered %r" % (reply,))
        result = reply["ok"]
        check(list(result.keys()) == KEYS, "the reply's keys: %r" % (list(result.keys()),))
        glb = os.path.join(saves, "house.glb")
        check(result["path"] == glb, "written to %r, not %r" % (result["path"], glb))
        check(sorted(os.listdir(saves)) == ["house.glb"],
              "the save folder holds %r" % (sorted(os.listdir(saves)),))
        size = os.path.getsize(glb)
        check(result["bytes"] == size, "the reply says %d bytes, the file has %d"
              % (result["bytes"], size))
        with open(glb, "rb") as f:
            magic, version, length = struct.unpack("<4sII", f.read(12))
        check((magic, version, length) == (b"glTF", 2, size),
              "the header reads %r %d %d" % (magic, version, length))
        print("export_glb_native: %s" % json.dumps(result))
        page.close()
        page = None
    finally:
        if page is not None:
            page.close()
        program.stop()

    node = shutil.which("node")
    if args.checker and node:
        done = subprocess.run([node, args.checker, glb], capture_output=True, text=True,
                              timeout=120)
        if done.returncode == 77:
            print("glb_check: %s" % done.stderr.strip())
        else:
            check(done.returncode == 0, "glb_check found errors: %s%s" % (done.stdout,
                                                                          done.stderr))
            print("glb_check: %s" % done.stdout.strip()[:300])

    glb_work = os.path.join(work, "second")
    os.makedirs(glb_work)
    viewer.accept_licence(glb_work)
    second = started(args.program, glb_work, saves, glb)
    try:
        # The file's colours are glTF's linear factors, which the program's GLB reader draws
        # darker than the IFC's: the walls are not asked for, the drawn share and the roof are.
        opened.shot_of_model(second, glb_work, glb_box(second, glb_work), "glb.png", 1,
                             GLB_LEAST)
        check(second.alive(), "the program ended")
    finally:
        second.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke, (("--checker", ""),)))
