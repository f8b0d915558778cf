#!/usr/bin/env python3
"""Deleting an element from the viewport's keyboard, and undoing it, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_edit_delete_smoke.py --program build/.../quovix-desktop \
        --work /tmp/edit-delete --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, QUOVIX_NATIVE_LAYOUT unset, the sample house open:
1. The East wall (#268) is selected as the model tree selects a row; with the pointer in the
   viewport, Delete asks for the wall, its opening and its door: "native.edits" holds the
   request [268, 2380, 2441] and the confirmation surface says "Elements: 3" (confirm.png).
2. Enter deletes: "native.edits" lists the three ids with "undoDepth" 1 and the selection is
   empty (deleted.png: the house's inside shows where the wall was).
3. Ctrl+Z in the viewport brings the wall back, selected again (undone.png: thousands of
   viewport pixels differ from deleted.png), and Ctrl+Y removes it again (redone.png: within a
   tenth of that of deleted.png).
4. Delete again and a click on the backdrop cancels the request; Ctrl+Y then reaches the
   viewport again.
5. With the left panel focused by a click (a web view, not the viewport), Ctrl+Z brings the wall
   back (left-undone.png, the viewport as after the first undo) and Ctrl+Y removes it again
   (left-redone.png).
6. ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc, when given with --walls: wall #280's
   Pset_WallCommon LoadBearing, "false", is set to true in the properties panel's edit mode and
   kept ("true", undoDepth 1, loadbearing-true.png); Ctrl+Z in that panel shows "false" again
   (loadbearing-undone.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (layout, pages, press, hub_value, shot)
import native_navigation_smoke as navigation  # noqa: E402  (ok, xdotool)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, wait_for)

EAST_WALL = 268
COMPOSITE_WALL = 280
WINDOW_WIDTH = 1400  # the application layout's window
PAGE_TOP = 48  # the side pages' top in the window
RIGHT_URL = "quovix://localhost/index.html?panel=right"
LOAD_BEARING_FIELD = "Pset_WallCommon LoadBearing"
# The text the properties panel shows for each LoadBearing row.
LOAD_BEARING = """(function () {
  return Array.prototype.filter.call(document.querySelectorAll('.prop-row'), function (r) {
    var k = r.querySelector('.prop-key'); return k && k.textContent === 'LoadBearing';
  }).map(function (r) { return r.querySelector('.prop-value').textContent; });
})()"""
WIDENED = [268, 2380, 2441]  # the wall, its opening, the door that fills it
CONFIRM_URL = "quovix://localhost/index.html?panel=edit-confirm"

check = viewer.check
ok = navigation.ok
press = keys.press


def edits(page):
    return keys.hub_value(page, "native.edits") or {}


def offset_of(page):
    models = keys.hub_value(page, "models") or []
    check(len(models) == 1, "not one model open: %r" % (models,))
    return models[0]["offset"]


def differing(work, a, b, rect):
    """How many pixels of a rectangle (x, y, width, height) differ between two screenshots."""
    x, y, width, height = rect
    crops = []
    for png in (a, b):
        crop = png + ".crop.png"
        done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                               "+repage", crop], capture_output=True, text=True)
        check(done.returncode == 0, "cannot crop %s: %s" % (png, done.stderr))
        crops.append(crop)
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", crops[0], crops[1],
                           os.path.join(work, "null.png")], capture_output=True, text=True)
    check(done.returncode in (0, 1), "compare failed: " + done.stderr)
    return int(float(done.stderr.split()[0]))


def settled(work, name, done, timeout=keys.KEY_WAIT):
    """The screen once `done` holds for it: on a loaded machine the CPU renderer can take longer
    than a settle to draw a change, so the shot is taken again until it shows; the last one is
    kept when it never does, for the caller's check to report."""
    end = time.monotonic() + timeout
    path = keys.shot(work, name)
    while not done(path) and time.monotonic() < end:
        time.sleep(0.5)
        path = viewer.capture(work, name)
    return path


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "delete"))
    with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(os.path.abspath(args.model),))
    page = tree = confirm = None
    try:
        keys.app_layout_started(program)
        window, ox, oy = keys.wait_for(viewer.viewer_window, "the viewer window",
                                       timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        page = keys.wait_for(lambda: viewer._page(program, keys.TOOLS_URL), "the tools page")
        tree = keys.wait_for(lambda: viewer._page(program, keys.LEFT_URL), "the left page")
        offset = offset_of(page)
        x, y, width, height = keys.VIEWPORT
        xdotool = navigation.xdotool
        xdotool("mousemove", str(ox + x + width // 2), str(oy + y + height // 2))
        time.sleep(0.3)

        wall = offset + EAST_WALL
        selection = {"selectedId": wall, "multi": [], "groupIds": [], "frameSeq": 1,
                     "selectedFileModelId": None}
        ok(tree.call("shared_state_set", {"key": "selection", "value": selection}),
           "shared_state_set")
        keys.wait_for(lambda: (keys.hub_value(page, "selection") or {}).get("selectedId") == wall,
                      "the wall selected")
        viewport = (ox + x, oy + y, width, height)
        selected = keys.shot(work, "selected.png")

        # 1. Delete asks.
        press("Delete")
        request = keys.wait_for(lambda: edits(page).get("request"), "the deletion request")
        check(request["ids"] == [offset + i for i in WIDENED],
              "the request is not the wall, its opening and its door: %r" % (request,))
        confirm = keys.wait_for(lambda: viewer._page(program, CONFIRM_URL),
                                "the confirmation surface")
        text = keys.wait_for(
            lambda: (lambda t: t if t and "Elements:" in t else None)(
                confirm.evaluate("document.body ? document.body.innerText : ''")),
            "the confirmation's text")
        check("Elements: 3" in text.replace("\n", " "), "not three elements: %r" % text)
        keys.shot(work, "confirm.png")
        print("delete: request %s; %r" % (json.dumps(request), text.splitlines()[:3]))

        # 2. Enter deletes.
        press("Return")
        done = keys.wait_for(lambda: (lambda e: e if e.get("undoDepth") == 1 else None)(
            edits(page)), "Enter to confirm")
        check(done["deleted"] == [offset + i for i in WIDENED], "deleted %r" % done["deleted"])
        check(done["request"] is None, "the request is still pending")
        check((keys.hub_value(page, "selection") or {}).get("selectedId") is None,
              "the selection was not cleared")
        deleted = settled(work, "deleted.png",
                          lambda png: differing(work, selected, png, viewport) > 2000)
        print("enter: native.edits deleted %s undoDepth %s" %
              (done["deleted"], done["undoDepth"]))

        # 3. Undo and redo from the viewport.
        xdotool("mousemove", str(ox + x + width // 2), str(oy + y + height // 2))
        time.sleep(0.3)
        press("ctrl+z")
        keys.wait_for(lambda: edits(page).get("deleted") == [], "Ctrl+Z to undo")
        undone = settled(work, "undone.png",
                         lambda png: differing(work, deleted, png, viewport) > 2000)
        press("ctrl+y")
        keys.wait_for(lambda: len(edits(page).get("deleted") or []) == 3, "Ctrl+Y to redo")
        back = differing(work, deleted, undone, viewport)
        redone = settled(work, "redone.png",
                         lambda png: differing(work, deleted, png, viewport) < back // 10)
        again = differing(work, deleted, redone, viewport)
        print("viewport pixels the undo changed: %d; redo left %d differing from the deletion" %
              (back, again))
        check(back > 2000, "undo changed almost nothing on screen")
        check(again < back // 10, "redo did not remove the wall again on screen")

        # 4. A click on the backdrop cancels a request, and the viewport has the keys again.
        press("ctrl+z")
        keys.wait_for(lambda: edits(page).get("deleted") == [], "Ctrl+Z to undo again")
        press("Delete")
        keys.wait_for(lambda: edits(page).get("request"), "a second deletion request")
        time.sleep(keys.SETTLE)
        xdotool("mousemove", str(ox + x + 40), str(oy + y + 40))
        time.sleep(0.3)
        xdotool("click", "1")
        keys.wait_for(lambda: edits(page).get("request") is None and "request" in edits(page),
                      "the backdrop click to cancel")
        keys.shot(work, "cancelled.png")
        press("ctrl+y")
        keys.wait_for(lambda: len(edits(page).get("deleted") or []) == 3,
                      "Ctrl+Y in the viewport after the cancel")
        print("backdrop: request cancelled, Ctrl+Y reached the viewport")

        # 5. The keys from a web view: the left panel, focused by a click on its strip, low
        # enough to miss the rail's buttons (a click on one would open its panel).
        xdotool("mousemove", str(ox + x // 2), str(oy + y + height - 12))
        time.sleep(0.3)
        xdotool("click", "1")
        keys.wait_for(lambda: tree.evaluate("document.hasFocus()"), "the left panel's focus")
        press("ctrl+z")
        keys.wait_for(lambda: edits(page).get("deleted") == [], "Ctrl+Z in the left panel")
        left_undone = settled(work, "left-undone.png",
                              lambda png: differing(work, deleted, png, viewport) > 2000)
        press("ctrl+y")
        keys.wait_for(lambda: len(edits(page).get("deleted") or []) == 3,
                      "Ctrl+Y in the left panel")
        back = differing(work, deleted, left_undone, viewport)
        left_redone = settled(work, "left-redone.png",
                              lambda png: differing(work, deleted, png, viewport) < back // 10)
        again = differing(work, deleted, left_redone, viewport)
        print("left panel: undo changed %d viewport pixels, redo left %d" % (back, again))
        check(back > 2000, "Ctrl+Z in the left panel changed almost nothing on screen")
        check(again < back // 10, "Ctrl+Y in the left panel did not remove the wall again")
        check(program.alive(), "the program ended")
    finally:
        for p in (page, tree, confirm):
            if p is not None:
                p.close()
        program.stop()
    if args.walls:
        run_load_bearing(args, work)


def open_properties(right):
    """Opens the properties panel from its rail button unless it is open; a click before the
    page's handlers are attached is lost, so the caller asks again until it shows."""
    return right.evaluate("""(function () {
      var b = document.querySelector('[data-panel-id=properties]');
      if (!b) return false;
      if (b.getAttribute('aria-pressed') !== 'true') b.click();
      return true; })()""")


def show_load_bearing(right):
    """Scrolls the LoadBearing row into view for the screenshot."""
    right.evaluate("""(function () {
      var rows = Array.prototype.filter.call(document.querySelectorAll('.prop-row'), function (r) {
        var k = r.querySelector('.prop-key'); return k && k.textContent === 'LoadBearing'; });
      if (rows.length) rows[0].scrollIntoView({block: 'center'});
      return true; })()""")


def load_bearing(right):
    return right.evaluate(LOAD_BEARING) or []


def run_load_bearing(args, work):
    """Edits a wall's LoadBearing in the properties panel and undoes it with that panel's keys."""
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(os.path.abspath(args.walls),))
    pages = []
    try:
        keys.app_layout_started(program)
        window, ox, oy = keys.wait_for(viewer.viewer_window, "the viewer window",
                                       timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the walls model to load",
                      timeout=opened.LOAD_TIMEOUT)
        page = keys.wait_for(lambda: viewer._page(program, keys.TOOLS_URL), "the tools page")
        pages.append(page)
        tree = keys.wait_for(lambda: viewer._page(program, keys.LEFT_URL), "the left page")
        pages.append(tree)
        right = keys.wait_for(lambda: viewer._page(program, RIGHT_URL), "the right page")
        pages.append(right)
        wall = offset_of(page) + COMPOSITE_WALL
        selection = {"selectedId": wall, "multi": [], "groupIds": [], "frameSeq": 1,
                     "selectedFileModelId": None}
        ok(tree.call("shared_state_set", {"key": "selection", "value": selection}),
           "shared_state_set")
        keys.wait_for(lambda: open_properties(right) and load_bearing(right) == ["false"],
                      "LoadBearing \"false\" shown")

        right.evaluate("document.querySelector('[data-action=edit]').click(), true")
        field = "[data-field=%s]" % json.dumps(LOAD_BEARING_FIELD)
        keys.wait_for(lambda: right.evaluate("!!document.querySelector(%s)" % json.dumps(field)),
                      "the LoadBearing field")
        right.evaluate("""(function () {
          var f = document.querySelector(%s);
          f.value = 'true'; f.dispatchEvent(new Event('input', {bubbles: true}));
          f.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"""
                       % json.dumps(field))
        right.evaluate("document.querySelector('[data-action=keep]').click(), true")
        keys.wait_for(lambda: load_bearing(right) == ["true"], "LoadBearing \"true\" kept")
        depth = keys.wait_for(lambda: edits(page).get("undoDepth"), "the edit in the history")
        check(depth == 1, "undoDepth %r after one kept edit" % depth)
        show_load_bearing(right)
        keys.shot(work, "loadbearing-true.png")
        print("properties: LoadBearing true kept, undoDepth %d" % depth)

        # Ctrl+Z typed into the properties panel, focused by a click low in its body, below the
        # rows; the right page sits at the window's right edge below the title strip.
        box = right.evaluate("""(function () {
          var b = document.querySelector('.native-side-body').getBoundingClientRect();
          return [b.left + b.width / 2, b.bottom - 10, window.innerWidth]; })()""")
        check(box, "no properties body to click")
        xdotool = navigation.xdotool
        xdotool("mousemove", str(ox + WINDOW_WIDTH - int(box[2]) + int(box[0])),
                str(oy + PAGE_TOP + int(box[1])))
        time.sleep(0.3)
        xdotool("click", "1")
        keys.wait_for(lambda: right.evaluate("document.hasFocus()"), "the right panel's focus")
        press("ctrl+z")
        keys.wait_for(lambda: load_bearing(right) == ["false"], "Ctrl+Z to show \"false\" again")
        check(edits(page).get("undoDepth") == 0, "the history still holds the edit")
        show_load_bearing(right)
        keys.shot(work, "loadbearing-undone.png")
        print("properties: Ctrl+Z in the panel shows LoadBearing false again")
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke, (("--walls", ""),)))
