#!/usr/bin/env python3
"""The structure editor calculates base quantities of the sample house's walls in the real
program, as one undo step.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_structure_smoke.py --program build/.../quovix-desktop \
        --work /tmp/structure --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout:
1. The left rail's structure button opens the editor, not its stand-in; the wall class counts
   the four walls (panel.png).
2. "Calculate base quantities" on them measures the desktop's element triangles: the report
   counts four elements and at least eight values written, with no element left without
   geometry, and the shared edit document holds one undo step (report.png).
3. Undo (the command the top bar sends) takes the whole result back: no undo step is left.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, wait_for, hub_value)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, _page)
import native_tree_smoke as tree  # noqa: E402  (put_on_rail)

check = viewer.check
LEFT_URL = "quovix://localhost/index.html?panel=left"
STAND_IN_TEXT = "This view is not available in this version yet."


def set_field(page, name, value, event):
    done = page.evaluate(
        "(() => { const e = document.querySelector('[data-structure-field=\"%s\"]');"
        " if (!e) return false; e.value = %r; e.dispatchEvent(new Event(%r, {bubbles: true}));"
        " return true; })()" % (name, value, event))
    check(done, "no field %s" % name)


def text_of(page, selector):
    return page.evaluate(
        "(() => { const e = document.querySelector(%r); return e ? e.innerText : null; })()"
        % selector)


def undo_depth(page):
    return (keys.hub_value(page, "native.edits") or {}).get("undoDepth")


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "structure"))
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(os.path.abspath(args.model),))
    left = None
    try:
        keys.app_layout_started(program)
        keys.wait_for(viewer.viewer_window, "the viewer window", timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        left = keys.wait_for(lambda: viewer._page(program, LEFT_URL), "the left page")

        # 1. The rail opens the editor, once it is put there; the class counts the walls.
        tree.put_on_rail(left, "structure")
        keys.wait_for(lambda: left.evaluate(
            "(() => { const b = document.querySelector('[data-panel-id=\"structure\"]');"
            " if (!b) return false; if (b.getAttribute('aria-pressed') !== 'true') b.click();"
            " return !!document.querySelector('[data-structure-apply]'); })()"),
            "the structure editor", timeout=60)
        text = left.evaluate("document.body.innerText") or ""
        check(STAND_IN_TEXT not in text, "the structure editor shows its stand-in")
        set_field(left, "types", "IfcWallStandardCase", "input")
        set_field(left, "op", "computeQto", "change")
        keys.wait_for(lambda: text_of(left, "[data-structure-count]") == "4 target elements",
                      "the four walls counted")
        keys.shot(work, "panel.png")
        before = undo_depth(left) or 0

        # 2. Calculate.
        left.evaluate("document.querySelector('[data-structure-apply]').click()")
        report = keys.wait_for(
            lambda: text_of(left, "[data-structure-report]") or text_of(left, "[data-structure-failure]"),
            "the quantity report", timeout=120)
        print("report: %r" % report)
        m = re.search(r"Elements: (\d+); values written: (\d+)", report or "")
        check(m is not None, "no report: %r" % report)
        check(int(m.group(1)) == 4, "not four elements written: %r" % report)
        check(int(m.group(2)) >= 8, "fewer than eight values: %r" % report)
        check("no geometry: 0" in report, "a wall without geometry: %r" % report)
        keys.wait_for(lambda: undo_depth(left) == before + 1, "one undo step")
        keys.shot(work, "report.png")

        # 3. Undo takes it back.
        check("ok" in left.call("native_edit_undo", {}), "the undo was refused")
        keys.wait_for(lambda: undo_depth(left) == before, "the undo")
        check(program.alive(), "the program ended")
    finally:
        if left is not None:
            left.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
