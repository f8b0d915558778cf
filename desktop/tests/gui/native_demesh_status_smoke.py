#!/usr/bin/env python3
"""Simplifying a steel assembly to boxes from the properties panel, on the real program, and the
status bar's count of the triangles saved.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_demesh_status_smoke.py --program build/.../quovix-desktop \
        --work /tmp/demesh-status --model "../shared/ifc/real-models/ISSUE_021_Mini Project.ifc"

On lavapipe, in the application layout, the model open:
1. One of the assembly's parts is framed (the tool command's "fit_selection") and the eye
   moved back, the parts isolated (hub "filter.groups"), then assembly #173 is selected; the properties panel shows
   "Simplify geometry" and the status bar no "−" count (own.png).
2. Five presses take the assembly's parts one level deeper each, to level 5: after every press
   the shared edit document lists all 29 parts at that level, one undo step more.
3. At level 5 every part's triangles after are those of a box (at most 12), the status bar shows
   "−" and the triangles saved that the document's counts add up to, and the viewport differs
   from own.png where the parts' boxes replace them (boxes.png).
4. Undo (the top bar's command) takes the parts back to level 4: the count shrinks to that
   level's saving (none shown when it saves nothing).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, wait_for, hub_value)
import native_edit_delete_smoke as deleting  # noqa: E402  (open_properties, differing, edits)
import native_navigation_smoke as navigation  # noqa: E402  (ok)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, _page)

ASSEMBLY = 173
PARTS = [524, 496, 484, 478, 472, 466, 460, 454, 448, 442, 436, 430, 424, 418, 412, 406, 400,
         394, 388, 382, 376, 370, 364, 358, 352, 346, 340, 334, 309]
RIGHT_URL = deleting.RIGHT_URL
BOTTOM_URL = "quovix://localhost/index.html?panel=bottom"
SAVED = "(() => { const e = document.querySelector('[data-status-saved]');" \
        " return e ? e.textContent : ''; })()"
SIMPLIFY_READY = "(() => { const b = document.querySelector('[data-simplify]');" \
                 " return !!b && !b.disabled; })()"

check = viewer.check
ok = navigation.ok


def snapshot(page):
    return deleting.edits(page).get("snapshot") or {}


def levels(page, offset):
    """The level of every part in the shared edit document (0 when it is not listed)."""
    listed = {e[0]: e[1] for e in snapshot(page).get("demeshed") or [] if len(e) >= 2}
    return [listed.get(offset + p, 0) for p in PARTS]


def saved_in_document(page, offset):
    """Triangles saved over the parts, from the counts the page recorded at their level."""
    snap = snapshot(page)
    listed = {e[0]: e[1] for e in snap.get("demeshed") or [] if len(e) >= 2}
    total = 0
    afters = []
    for gid, info in snap.get("demeshInfo") or []:
        if gid - offset in PARTS and listed.get(gid) == info.get("level"):
            total += max(0, info["trisBefore"] - info["trisAfter"])
            afters.append(info["trisAfter"])
    return total, afters


def shown_saved(bottom):
    """The status bar's saved count as a number, or None while it shows none."""
    text = bottom.evaluate(SAVED) or ""
    m = re.fullmatch("\u2212([0-9][0-9,.\u00a0 ]*)", text)
    return int(re.sub("[^0-9]", "", m.group(1))) if m else None


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "demesh-status"))
    with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(os.path.abspath(args.model),))
    pages = []
    try:
        keys.app_layout_started(program)
        window, ox, oy = keys.wait_for(viewer.viewer_window, "the viewer window",
                                       timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        page = keys.wait_for(lambda: viewer._page(program, keys.TOOLS_URL), "the tools page")
        pages.append(page)
        tree = keys.wait_for(lambda: viewer._page(program, keys.LEFT_URL), "the left page")
        pages.append(tree)
        right = keys.wait_for(lambda: viewer._page(program, RIGHT_URL), "the right page")
        pages.append(right)
        bottom = keys.wait_for(lambda: viewer._page(program, BOTTOM_URL), "the status strip")
        pages.append(bottom)
        offset = deleting.offset_of(page)

        # 1. The parts framed, the assembly selected as a row of the model tree does, its panel
        # open, nothing saved yet.
        def select(selection):
            ok(tree.call("shared_state_set", {"key": "selection", "value": selection}),
               "shared_state_set")
            keys.wait_for(lambda: (keys.hub_value(page, "selection") or {}).get("selectedId")
                          == selection["selectedId"], "the selection in the hub")

        # The assembly has no body of its own: one of its parts is framed, and the eye taken
        # half as far again back, so its box and its neighbours show large.
        before = navigation.settled_pose(page)
        select({"selectedId": offset + PARTS[0], "multi": [], "groupIds": [], "frameSeq": 1,
                "selectedFileModelId": None})

        def fitted():
            # Asked again until the renderer has the selection the hub passed on.
            ok(page.call("native_spike_tool", {"action": "fit_selection"}), "native_spike_tool")
            pose = navigation.settled_pose(page)
            return pose if pose != before else None
        framed = keys.wait_for(fitted, "a part framed")
        framed["eye"] = [t + 1.5 * (e - t) for e, t in zip(framed["eye"], framed["target"])]
        navigation.set_pose(page, framed)
        # The parts isolated as the tool strip's Isolate does: the walls in front of the
        # assembly no longer hide it.
        ok(tree.call("shared_state_set", {"key": "filter.groups", "value": [
            {"key": "iso-sel", "ids": [offset + p for p in PARTS], "label": "parts"}]}),
           "shared_state_set")
        assembly = offset + ASSEMBLY
        select({"selectedId": assembly, "multi": [], "groupIds": [], "frameSeq": 2,
                "selectedFileModelId": None})
        keys.wait_for(lambda: deleting.open_properties(right) and right.evaluate(SIMPLIFY_READY),
                      "Simplify geometry in the properties panel", timeout=60)
        check(shown_saved(bottom) is None, "a saved count before anything was simplified")
        x, y, width, height = keys.VIEWPORT
        rect = (ox + x, oy + y, width, height - 200)
        own = keys.shot(work, "own.png")
        depth = deleting.edits(page).get("undoDepth") or 0

        # 2. Five presses, one level each.
        for level in range(1, 6):
            keys.wait_for(lambda: right.evaluate(
                "(() => { const b = document.querySelector('[data-simplify]');"
                " if (!b || b.disabled) return false; b.click(); return true; })()"),
                "Simplify geometry to press for level %d" % level, timeout=60)
            keys.wait_for(lambda: levels(page, offset) == [level] * len(PARTS),
                          "every part at level %d" % level, timeout=120)
            keys.wait_for(lambda: right.evaluate(SIMPLIFY_READY) or level == 5,
                          "the press at level %d done" % level)
            check(deleting.edits(page).get("undoDepth") == depth + level,
                  "not one undo step per press at level %d" % level)

        # 3. Boxes, and the count of what they saved.
        total, afters = saved_in_document(page, offset)
        check(len(afters) == len(PARTS) and all(1 <= a <= 12 for a in afters),
              "not every part a box: %r" % (afters,))
        check(total > 0, "nothing saved at level 5")
        keys.wait_for(lambda: shown_saved(bottom) == total,
                      "the status bar's \u2212%d" % total)
        print("demesh status: level 5 saves %d triangles over %d parts, shown %r"
              % (total, len(PARTS), bottom.evaluate(SAVED)))
        boxes = deleting.settled(work, "boxes.png",
                                 lambda p: deleting.differing(work, own, p, rect) > 200)
        changed = deleting.differing(work, own, boxes, rect)
        print("demesh status: %d viewport pixels changed by the boxes" % changed)
        check(changed > 200, "the boxes did not change the viewport (%d pixels)" % changed)

        # 4. Undo goes back to level 4 and its smaller saving.
        ok(page.call("native_edit_undo", {}), "native_edit_undo")
        keys.wait_for(lambda: levels(page, offset) == [4] * len(PARTS), "the parts at level 4")
        four, _ = saved_in_document(page, offset)
        check(four <= total, "level 4 saves %d, more than level 5's %d" % (four, total))
        # A saving of 0 shows no count at all.
        keys.wait_for(lambda: shown_saved(bottom) == (four or None),
                      "the status bar's \u2212%d" % four)
        keys.shot(work, "undone.png")
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
