#!/usr/bin/env python3
"""The model tree, the properties panel and filters on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_tree_smoke.py --program build/.../quovix-desktop --work /tmp/tree \
            --models ../shared/ifc/real-models

With QUOVIX_NATIVE_RENDERER=1 on lavapipe, the program started on IfcOpenHouse_IFC4.ifc:
1. The left panel's tree (tree.png) shows the file row, then "IfcOpenHouse", "Site",
   "Building" and "Building Storey" with "0.000 m" and count 13, the storey not expanded.
   Expanded, the storey lists 13 children; "Roof" holds "South roof" and "North roof" and every
   "Window" has five parts (tree-open.png).
2. A click (xdotool) on the "South wall" row writes hub "selection" {selectedId: 40}, the right
   panel shows the wall's properties ("South wall", IfcWallStandardCase,
   "3g46_woBL6sugXeY5_WP6n", "STANDARD", "Storey #38", "Brick · 360 mm") (selected.png), and
   the viewport differs from the screenshot before the click.
3. The filter panel's rule ifcType IfcWallStandardCase writes `filter.result` ids 40, 221, 268,
   281 (filter.png).
4. ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc, handed over by a second start, its wall selected
   from the tree's search ("#280" + Enter),
   shows Pset_WallCommon LoadBearing "false" and BaseQuantities Length "1.302 m", Height
   "2.24 m", NetSideArea "2.916 m²", NetVolume "0.249 m³" (wall-280.png); "ISSUE_021_Mini
   Project.ifc" member #152 shows Length "0.23 m" and GrossSurfaceArea "0.066 m²"
   (member-152.png).
Without a Vulkan driver or the sample models the smoke is skipped (exit status 77).
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

SmokeFailure = eula_smoke.SmokeFailure
check = eula_smoke.check
PAGE = "quovix://localhost/index.html?panel="
HOUSE = "IfcOpenHouse_IFC4.ifc"
WALLS = "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc"
MINI = "ISSUE_021_Mini Project.ifc"
LOAD_TIMEOUT = 240.0
DRAINED = "native load queue drained in"
LEFT_ORIGIN = (0, 48)  # the left page in the 1400 x 900 window
RIGHT_TOP = 48

# Every tree row in view: its node id, depth, label, class, elevation, count and expansion.
ROWS = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('[data-node-id]'), function (r) {
    function text(sel) { var e = r.querySelector(sel); return e ? e.textContent : null; }
    var box = r.getBoundingClientRect();
    return {id: r.getAttribute('data-node-id'), depth: Number(r.getAttribute('aria-level')),
            label: text('.tree-label'), cls: text('.tree-class'), elev: text('.tree-elev'),
            count: text('.tree-row-count'), expanded: r.getAttribute('aria-expanded'),
            x: box.left, y: box.top, w: box.width, h: box.height};
  });
})()"""


def differing_pixels(a, b, box, fuzz=2):
    """How many pixels of `box` (x, y, width, height) differ between two screenshots by more
    than `fuzz` per cent."""
    x, y, w, h = box
    crops = []
    for png in (a, b):
        crop = png + ".crop.png"
        done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                               crop], capture_output=True, text=True)
        check(done.returncode == 0, "cannot crop %s: %s" % (png, done.stderr))
        crops.append(crop)
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "%d%%" % fuzz, *crops, "null:"],
                          capture_output=True, text=True)
    check(done.returncode in (0, 1), "compare failed: " + done.stderr)
    return int(float(done.stderr.split()[0]))


def wait_for(predicate, what, timeout=60.0):
    return viewer.wait_for(predicate, what, timeout=timeout)


def page_of(program, role):
    check(program.alive(), "the program ended")
    try:
        return mode_smoke.Page(program.port, PAGE + role)
    except Exception:  # not listed yet
        return None


def hub(page, key):
    reply = page.call("shared_state_snapshot")
    check("ok" in reply, "shared_state_snapshot failed: %r" % (reply,))
    entry = (reply["ok"] or {}).get(key)
    return entry.get("value") if isinstance(entry, dict) else None


def rows(left):
    return left.evaluate(ROWS) or []


def row_named(left, label, after=None):
    found = [r for r in rows(left) if r["label"] == label]
    if after is not None:
        found = [r for r in found if r["y"] > after["y"]]
    return found[0] if found else None


def click_js(page, selector):
    check(page.evaluate("(function () { var e = document.querySelector(%s);"
                        " if (!e) return false; e.click(); return true; })()" %
                        json.dumps(selector)), "nothing to click at " + selector)


def toggle(left, row):
    left.evaluate("document.querySelector('[data-node-id=%s] .tree-toggle').click(), true" %
                  json.dumps(row["id"]))


def wait_drains(program, count):
    wait_for(lambda: program.log_text().count(DRAINED) >= count,
             "load %d to finish" % count, timeout=LOAD_TIMEOUT)


def start_on(program_path, work, model, args=(), env=None):
    """The program started on `model` (then the launch's further `args`), once its window shows
    and the load drained: the program, the window's corner and the left page. A start that
    fails stops the program."""
    program = viewer.Program(program_path, work, mode_smoke.free_port(), env=env,
                             args=(model, *args))
    try:
        # The program's start is given the shared helper's time: a sanitizer build started
        # beside the other GUI tests can take more than a minute to show its window.
        _, ox, oy = wait_for(viewer.viewer_window, "the viewer window",
                             timeout=viewer.START_TIMEOUT)
        wait_drains(program, 1)
        left = wait_for(lambda: page_of(program, "left"), "the left page")
    except BaseException:
        program.stop()
        raise
    return program, (ox, oy), left


def put_on_rail(page, panel, side=None):
    """Puts `panel` on the rail of `side` (default: the page's own side) as the marketplace's
    side button does, through hub key `dock.order`: a rail lists only the panels the user put
    there, "tree" and "properties" at first. Waits for the page's rail button when it is the
    page of that side."""
    own = page.evaluate("new URLSearchParams(location.search).get('panel')")
    side = side or own
    order = hub(page, "dock.order") or {}
    if panel in (order.get(side) or []):
        return
    value = {s: [x for x in (order.get(s) or []) if x != panel] for s in ("left", "right")}
    value[side].append(panel)
    # Written from the top page: a page does not apply its own writes as they come back, and
    # this one did not make it through its registry.
    writer = mode_smoke.Page(page.port, PAGE + "top")
    reply = writer.call("shared_state_set", {"key": "dock.order", "value": value})
    check("ok" in reply, "shared_state_set dock.order failed: %r" % (reply,))
    if side == own:
        wait_for(lambda: page.evaluate("!!document.querySelector('[data-panel-id=%s]')" % panel),
                 "the %s rail button" % panel)


def open_panel(page, panel):
    """Opens a side panel from its rail button (put on the rail first when it is not there); a
    second click would close it again."""
    if not page.evaluate("!!document.querySelector('[data-panel-id=%s]')" % panel):
        put_on_rail(page, panel)
    if not page.evaluate("(function () { var b = document.querySelector('[data-panel-id=%s]');"
                         " return !!b && b.getAttribute('aria-pressed') === 'true'; })()" % panel):
        click_js(page, "[data-panel-id=%s]" % panel)


def right_text(right):
    return right.evaluate("(document.querySelector('.native-side-body') || {}).textContent || ''")


def check_tree(left, work):
    def house_rows():
        r = rows(left)
        labels = [x["label"] for x in r]
        return r if "Building Storey" in labels else None
    r = wait_for(house_rows, "the house's rows in the tree")
    shot = viewer.capture(work, "tree.png")
    labels = [x["label"] for x in r]
    print("tree rows: %s (%s)" % (labels, shot))
    check(r[0]["id"].startswith("file-") and r[0]["label"] == HOUSE,
          "the first row is %r, not the file %s" % (r[0], HOUSE))
    chain = ["IfcOpenHouse", "Site", "Building", "Building Storey"]
    check(labels[1:5] == chain, "the breakdown reads %r, not %r" % (labels[1:5], chain))
    check([x["depth"] for x in r[:5]] == [1, 2, 3, 4, 5], "the depths are %r" %
          [x["depth"] for x in r[:5]])
    storey = r[4]
    check(storey["elev"] == "0.000 m" and storey["count"] == "13" and
          storey["expanded"] == "false",
          "the storey row is %r, not 0.000 m, count 13, collapsed" % storey)
    toggle(left, storey)
    children = wait_for(lambda: (lambda all_rows: all_rows if len(
        [x for x in all_rows if x["depth"] == 6]) == 13 else None)(rows(left)),
        "the storey's 13 children")
    roof = row_named(left, "Roof")
    check(roof is not None, "no Roof row among %r" % [x["label"] for x in children])
    toggle(left, roof)
    parts = wait_for(lambda: (lambda a: [x["label"] for x in a if x["depth"] == 7] or None)(
        rows(left)), "the roof's parts")
    check(parts == ["South roof", "North roof"] or sorted(parts) == ["North roof", "South roof"],
          "the roof holds %r" % parts)
    windows = [x for x in rows(left) if x["label"] == "Window"]
    check(windows, "no Window row")
    for w in windows:
        check(w["count"] == "5", "a window row counts %r parts, not 5" % w["count"])
    shot = viewer.capture(work, "tree-open.png")
    print("storey open: 13 children, Roof holds %s, %d windows of five parts each (%s)" %
          (parts, len(windows), shot))


def check_selection(program, left, right, work, ox, oy, viewport_box):
    # The properties panel open first, so that only the selection changes the viewport.
    open_panel(right, "properties")
    time.sleep(2)
    before = viewer.capture(work, "before-select.png")
    wall = wait_for(lambda: row_named(left, "South wall"), "the South wall row")
    x = ox + LEFT_ORIGIN[0] + int(wall["x"] + wall["w"] / 2)
    y = oy + LEFT_ORIGIN[1] + int(wall["y"] + wall["h"] / 2)
    eula_smoke.xdotool("mousemove", str(x), str(y))
    time.sleep(0.2)
    eula_smoke.xdotool("click", "1")
    selection = wait_for(lambda: (lambda s: s if isinstance(s, dict) and
                                  s.get("selectedId") == 40 else None)(hub(left, "selection")),
                         "hub selection {selectedId: 40}", timeout=20)
    print("hub selection: %s" % json.dumps(selection))
    want = ["South wall", "IfcWallStandardCase", "3g46_woBL6sugXeY5_WP6n", "STANDARD",
            "Storey #38"]
    wait_for(lambda: (lambda t: t if all(w in t for w in want) else None)(
        right_text(right)), "the wall's properties on the right", timeout=30)
    print("properties show: %s" % want)
    tab(right, "material", ["Layer 1", "Brick · 360 mm"])

    def differs():
        shot = viewer.capture(work, "selected.png")
        changed = differing_pixels(before, shot, viewport_box)
        return (shot, changed) if changed > 200 else None
    shot, changed = wait_for(differs, "the viewport to show the selection", timeout=30)
    print("%s: %d viewport pixels changed by the selection" % (shot, changed))


def tab(right, name, want):
    """Opens the properties panel's tab and waits until it shows every text of `want`."""
    click_js(right, "[data-tab=%s]" % name)
    wait_for(lambda: (lambda t: t if all(w in t for w in want) else None)(right_text(right)),
             "the %s tab to show %r" % (name, want), timeout=30)
    print("%s tab shows: %s" % (name, want))


def check_filter(left, work):
    open_panel(left, "filter")
    wait_for(lambda: left.evaluate("!!document.querySelector('.filter-panel')"),
             "the filter panel")
    # The panel starts with one class rule: IfcWallStandardCase chosen in it, then Run.
    wait_for(lambda: left.evaluate(
        "!!document.querySelector('.filter-rules select[multiple]')"),
        "the class picker of the first rule")
    picked = left.evaluate("""(function () {
      var s = document.querySelector('.filter-rules select[multiple]');
      if (!s) return false;
      var hit = false;
      Array.prototype.forEach.call(s.options, function (o) {
        o.selected = o.value.toUpperCase() === 'IFCWALLSTANDARDCASE'; hit = hit || o.selected; });
      s.dispatchEvent(new Event('change', {bubbles: true}));
      s.dispatchEvent(new Event('input', {bubbles: true}));
      return hit; })()""")
    check(picked, "IfcWallStandardCase is not among the class picker's options")
    click_js(left, ".filter-run")
    result = wait_for(lambda: (lambda v: v if isinstance(v, dict) and
                               isinstance(v.get("ids"), list) and
                               not v.get("running") else None)(hub(left, "filter.result")),
                      "hub filter.result", timeout=30)
    shot = viewer.capture(work, "filter.png")
    print("filter.result: %s (%s)" % (json.dumps(result), shot))
    check(sorted(result["ids"]) == [40, 221, 268, 281],
          "the filter found %r, not 40, 221, 268, 281" % result["ids"])


def select_by_search(left, text):
    open_panel(left, "tree")
    wait_for(lambda: left.evaluate("!!document.querySelector('.tree-panel input')"),
             "the tree's search box")
    left.evaluate("""(function () {
      var box = document.querySelector('.tree-panel input');
      box.focus(); box.value = %s; box.dispatchEvent(new Event('input', {bubbles: true}));
      box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
      return true; })()""" % json.dumps(text))


def check_units(program, left, right, work, models):
    for name, express, want, quantities, shot_name, drains in (
            (WALLS, 280, ["Pset_WallCommon", "LoadBearing", "false"],
             ["BaseQuantities", "1.302 m", "2.24 m", "2.916 m²", "0.249 m³"], "wall-280.png", 2),
            (MINI, 152, [], ["0.23 m", "0.066 m²"], "member-152.png", 3)):
        # As a file opened from the desktop: a second start hands it to the running window.
        done = subprocess.run([program.path, os.path.join(models, name)], env=program.env,
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "the second start ended with status %d: %s" %
              (done.returncode, done.stderr[-2000:]))
        wait_drains(program, drains)
        wait_for(lambda: [m for m in hub(left, "models") or [] if m.get("name") == name],
                 "the model %s in the hub's model list" % name, timeout=LOAD_TIMEOUT)

        def shown():
            select_by_search(left, "#%d" % express)
            time.sleep(0.5)
            text = right_text(right)
            return text if all(w in text for w in want) else None
        wait_for(shown, "#%d's properties %r" % (express, want), timeout=60)
        tab(right, "quantities", quantities)
        shot = viewer.capture(work, shot_name)
        print("%s #%d shows %s (%s)" % (name, express, want + quantities, shot))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    models = os.path.abspath(args.models)
    program, (ox, oy), left = start_on(args.program, work, os.path.join(models, HOUSE))
    pages = [left]
    try:
        right = wait_for(lambda: page_of(program, "right"), "the right page")
        pages.append(right)
        wait_for(lambda: left.evaluate("!!document.querySelector('[data-panel-id=tree]')"),
                 "the tree's rail button")
        open_panel(left, "tree")
        check_tree(left, work)
        # The viewport between the open side panels: the left page 404 wide, the right one 444.
        viewport_box = (ox + 404, oy + 92, 1400 - 404 - 444, 776)
        check_selection(program, left, right, work, ox, oy, viewport_box)
        check_filter(left, work)
        check_units(program, left, right, work, models)
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (HOUSE, WALLS, MINI)))
