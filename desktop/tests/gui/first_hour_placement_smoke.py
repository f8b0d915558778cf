#!/usr/bin/env python3
"""A model moved by typing its placement, saved as a federation and reopened, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 first_hour_placement_smoke.py --program build/.../quovix-desktop \
        --work /tmp/first-hour-placement --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout and the dark theme, with a copy of the house in proj/:
1. Started on the copy; once it is ready, the model tree and the properties panel opened from
   their rails, the house's file row clicked (xdotool) and the card's Location tab shown: the
   fields read 0 (before.png).
2. 3000, -2000 and 500 typed (xdotool) into tx, ty and tz of the "Base point (mm)" fields and
   Apply clicked: the hub's edit snapshot places the house at those millimetres with
   lengthUnitScale 0.001, and the box of every element of the house (native_element_geometry)
   has moved by exactly (3, -2, 0.5) m once the house is drawn again (moved.png).
3. The top bar's Save federation, its GTK dialog answered with proj/first-hour.quovixfed.json
   (typed), writes the setup with that transform.
4. Closed as a window manager closes it (status 0), started again with nothing open, the top
   bar's Open federation answered with that file: the hub places the house as saved, its box is
   the moved one, and the Location tab reads 3000, -2000, 500 again (reopened.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (xdotool)
import native_cache_smoke as cache  # noqa: E402  (FRAME_LINES, effects_back)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main)
import native_tree_smoke as tree  # noqa: E402  (page_of, hub)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window)
import native_walkthrough_smoke as walkthrough  # noqa: E402  (Walk, answer_file_dialog, LAYOUT)

check = viewer.check

LOAD_TIMEOUT = 240.0
HOUSE = "IfcOpenHouse_IFC4.ifc"
SETUP = "first-hour.quovixfed.json"
# Typed in the house's own unit, millimetres; the move in metres they make.
TYPED = {"tx": "3000", "ty": "-2000", "tz": "500"}
MOVE = (3.0, -2.0, 0.5)
PLACED = {"tx": 3000, "ty": -2000, "tz": 500, "rx": 0, "ry": 0, "rz": 0,
          "lengthUnitScale": 0.001}
# The element boxes are single-precision numbers of some metres.
BOX_TOLERANCE = 1e-3
PAGE_TOP = 48  # the side pages start below the top bar

# The union of the boxes of the elements with triangles in renderer model 1, in the world's Z-up
# frame: the table gives them about the federation origin, which the first model loaded fixes.
BOX = """(function () {
  window.__placementBox = null;
  window.__QUOVIX_IPC__.invoke('native_element_geometry', {model: 1}).then(function (buf) {
    var v = new DataView(buf), n = v.getUint32(4, true);
    var origin = [v.getFloat64(8, true), v.getFloat64(16, true), v.getFloat64(24, true)];
    var lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity], used = 0;
    for (var i = 0; i < n; i++) {
      var at = 32 + 32 * i;
      if (v.getUint32(at + 4, true) === 0) continue;
      used++;
      for (var a = 0; a < 3; a++) {
        lo[a] = Math.min(lo[a], v.getFloat32(at + 8 + 4 * a, true));
        hi[a] = Math.max(hi[a], v.getFloat32(at + 20 + 4 * a, true));
      }
    }
    for (var k = 0; k < 3; k++) { lo[k] += origin[k]; hi[k] += origin[k]; }
    window.__placementBox = {lo: lo, hi: hi, elements: used, origin: origin};
  }, function (e) { window.__placementBox = {error: String(e)}; });
  return true;
})()"""

FIELDS = """(function () {
  return ['tx', 'ty', 'tz', 'rx', 'ry', 'rz'].map(function (f) {
    var e = document.querySelector('input[data-field=' + f + ']');
    return e ? e.value : null;
  });
})()"""


class Session(walkthrough.Walk):
    """The program on the application layout, started on `args` (none: nothing open), with its
    top, left and right pages."""

    def __init__(self, program, work, args=()):
        viewer.fresh_work(work)
        self.work = work
        self.program = viewer.Program(program, work, viewer.mode_smoke.free_port(),
                                      env=cache.FRAME_LINES, args=args)
        self.window, self.ox, self.oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        self.pages = []
        self.top = self.page("top")
        self.left = self.page("left")
        self.right = self.page("right")

    def layout(self):
        """The widths of the left page, the viewport and the right page, as last logged."""
        found = walkthrough.LAYOUT.findall(self.program.log_text())
        return tuple(int(v) for v in found[-1]) if found else (44, 1312, 44)

    def left_origin(self):
        return (0, PAGE_TOP)

    def right_origin(self):
        left, native, _ = self.layout()
        return (left + native, PAGE_TOP)

    def open_side(self, page, panel, width_index):
        """Opens a side panel from its rail, and waits for the viewport to make room for it."""
        tree.open_panel(page, panel)
        viewer.wait_for(lambda: self.layout()[width_index] > 44, "the %s panel open" % panel,
                        timeout=30)

    def ready(self, count=1):
        def ready():
            check(self.program.alive(), "the program ended")
            models = self.hub("models") or []
            states = [m for m in self.hub("renderer.models") or [] if m.get("state") == "ready"]
            return models if len(models) == count and len(states) == count else None
        return viewer.wait_for(ready, "%d model(s) ready" % count, timeout=LOAD_TIMEOUT)

    def house_box(self):
        """The house's elements' box in the world frame, from the renderer's geometry table."""
        self.top.evaluate(BOX)
        found = viewer.wait_for(lambda: self.top.evaluate("window.__placementBox"),
                                "the element geometry table", timeout=30)
        check("error" not in found, "native_element_geometry failed: %r" % found)
        check(found["elements"] > 0, "no element of the house has triangles")
        return found

    def location_tab(self):
        """The house's file card, Location tab, in the right panel: its field texts."""
        self.click_in(self.left, "[data-node-id=file-m0]", self.left_origin())
        viewer.wait_for(lambda: self.right.evaluate("!!document.querySelector('[data-tab=location]')"),
                        "the file card", timeout=30)
        self.click_in(self.right, "[data-tab=location]", self.right_origin())
        return viewer.wait_for(lambda: (lambda v: v if v[0] is not None else None)(
            self.right.evaluate(FIELDS)), "the placement fields", timeout=30)

    def shot(self, name):
        path = viewer.capture(self.work, name)
        print("screenshot: " + path)
        return path


def moved_by(before, after):
    return [after[end][a] - before[end][a] for end in ("lo", "hi") for a in range(3)]


def check_moved(before, after, what):
    moved = moved_by(before, after)
    want = list(MOVE) * 2
    check(all(abs(m - w) <= BOX_TOLERANCE for m, w in zip(moved, want)),
          "%s: the house's box moved by %s m, not by %s" % (
              what, ", ".join("%.4f" % m for m in moved), MOVE))
    print("%s: the house's box (%d elements) moved by %s m" % (
        what, after["elements"], ", ".join("%.4f" % m for m in moved)))


def placement_of(session):
    snapshot = (session.hub("native.edits") or {}).get("snapshot") or {}
    return (snapshot.get("transforms") or {}).get("m0")


def type_placement(session):
    """Types TYPED into the fields as a user does: a click into each, its text selected, typed."""
    for field, text in TYPED.items():
        session.click_in(session.right, "input[data-field=%s]" % field, session.right_origin())
        eula_smoke.xdotool("key", "--clearmodifiers", "ctrl+a")
        # "--": a text that starts with a minus is no option of xdotool's.
        eula_smoke.xdotool("type", "--delay", "20", "--", text)
    # xdotool returns once the keys are sent; the page takes them a moment later on a busy
    # machine, so the fields are read until they hold what was typed (or the wait ends).
    read = {}

    def typed():
        read["values"] = session.right.evaluate(FIELDS)
        return read["values"][:3] == list(TYPED.values())
    try:
        viewer.wait_for(typed, "the typed placement in the fields", timeout=10)
    except viewer.SmokeFailure:
        pass
    values = read["values"]
    check(values[:3] == list(TYPED.values()),
          "the fields read %r after typing %r" % (values, list(TYPED.values())))


def steady_box(session, before):
    """The box once the house is loaded again with its placement and drawn."""
    def moved():
        session.ready()
        box = session.house_box()
        return box if moved_by(before, box) != [0.0] * 6 else None
    box = viewer.wait_for(moved, "the house loaded again at its placement", timeout=LOAD_TIMEOUT)
    viewer.wait_for(lambda: cache.effects_back(session.program.log_text()),
                    "the frame effects back after the reload", timeout=90)
    return box


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    proj = os.path.join(work, "proj")
    os.makedirs(proj)
    house = os.path.join(proj, HOUSE)
    shutil.copyfile(os.path.abspath(args.model), house)
    saved = os.path.join(proj, SETUP)

    # 1. The house open, its file card's Location tab at 0.
    session = Session(args.program, os.path.join(work, "first"), (house,))
    try:
        session.ready()
        before = session.house_box()
        session.open_side(session.left, "tree", 0)
        session.open_side(session.right, "properties", 2)
        fields = session.location_tab()
        check(fields == ["0", "0", "0", "0.00", "0.00", "0.00"],
              "the placement fields of an unplaced house read %r" % fields)
        heading = session.right.evaluate(
            "(document.querySelector('[data-placement] .prop-section-head') || {}).textContent")
        check(heading == "Base point (mm)", "the placement heading reads %r" % heading)
        session.shot("before.png")

        # 2. Typed and applied: the edit snapshot places the house, its geometry moves.
        type_placement(session)
        session.click_in(session.right, "[data-action=apply]", session.right_origin())
        viewer.wait_for(lambda: placement_of(session) == PLACED,
                        "the edit snapshot to place the house at %r" % PLACED, timeout=30)
        moved = steady_box(session, before)
        check_moved(before, moved, "applied")
        fields = session.right.evaluate(FIELDS)
        check(fields[:3] == list(TYPED.values()), "after Apply the fields read %r" % fields)
        session.shot("moved.png")

        # 3. Saved through the top bar and its dialog.
        session.click_in(session.top, "[data-top-save-federation]", (0, 0))
        walkthrough.answer_file_dialog("Save federation", saved, save=True)
        viewer.wait_for(lambda: os.path.isfile(saved), "the saved setup at " + saved, timeout=30)
        with open(saved, encoding="utf-8") as f:
            written = json.load(f)
        models = written.get("models") or []
        check([m.get("name") for m in models] == [HOUSE], "the setup lists %r" % models)
        check(models[0].get("transform") == PLACED,
              "the setup saves the house at %r, not %r" % (models[0].get("transform"), PLACED))
        check(models[0].get("relativePath") == HOUSE,
              "the house's relative path is %r" % models[0].get("relativePath"))
        print("saved %s: the house at %s" % (saved, json.dumps(models[0]["transform"])))
        session.close()
    finally:
        session.stop()

    # 4. Started again with nothing open, the setup opened through the top bar.
    session = Session(args.program, os.path.join(work, "second"))
    try:
        session.click_in(session.top, "[data-top-open-federation]", (0, 0))
        walkthrough.answer_file_dialog("Open federation", saved)
        session.ready()
        viewer.wait_for(lambda: placement_of(session) == PLACED,
                        "the reopened setup to place the house at %r" % PLACED, timeout=60)
        reopened = session.house_box()
        check_moved(before, reopened, "reopened")
        session.open_side(session.left, "tree", 0)
        session.open_side(session.right, "properties", 2)
        fields = session.location_tab()
        check(fields == list(TYPED.values()) + ["0.00", "0.00", "0.00"],
              "the reopened house's placement fields read %r" % fields)
        viewer.wait_for(lambda: cache.effects_back(session.program.log_text()),
                        "the frame effects back", timeout=90)
        session.shot("reopened.png")
        session.close()
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
