#!/usr/bin/env python3
"""A new user's walk through the native viewer, from an empty configuration to a saved federation.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_walkthrough_smoke.py --program build/.../quovix-desktop \
        --work /tmp/walkthrough --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc \
        --second ../shared/ifc/real-models/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc

On lavapipe, in the application layout and the dark theme, every step leaving a screenshot:
1. The licence accepted as a first start does it (licence.png); the stored renderer setting
   "unlit" then on, so that colours on screen are the elements' own.
2. The top bar's Open, clicked: the real GTK file chooser "Open models" answered by typing the
   house's path (xdotool), Enter. Timed: to the first frame that shows the house (opened.png)
   and to the status "Ready: ..." in the log.
3. A left drag across the viewport orbits (the azimuth turns), a wheel notch zooms in (the
   distance shrinks), and the picture changes each time (orbit.png, zoom.png).
4. A click on a wall (one the ray through its pixel names) selects it: the hub's "selection"
   names it, the properties panel shows its name and GlobalId as the file writes them and its
   predefined type, and the pixel shows the selection tint (wall.png). Timed: click to panel.
5. The "Building Storey" row of the model tree, clicked, selects the storey (its properties
   show); the row's "Select all elements in this group" selects what it holds: the hub's
   selection names the wall and a roof, and both read the selection tint (storey.png).
6. The tool strip's Section, clicked, switches the section on with caps; its plane set through
   the walls at 1.5 m as the section window's free plane sets it (half way up the scene lies in
   the ground). Seen from above, the cut north wall reads one warm colour, the caps', unlike the
   terrain beside it and the floor inside (section.png).
7. With the section off and the roofs hidden, the tool strip's Measure and two clicks at the
   north wall's top corners: the distance is the length of the wall's axis in the file, to the
   millimetre, and the label's box shows by the midpoint (measure.png).
8. A second model added through the top bar's Add (its dialog answered as in 2, added.png).
   The placement comes from a setup the smoke writes (typing one into the file card is
   first_hour_placement_smoke's): the house and the second model 20 m along x, opened through
   the top bar's Open (placed.png; the hub's edit snapshot places it); the top bar's Save
   federation, its dialog answered with a new path, writes it with that placement; the window
   closed (status 0), the program started again and the setup opened through the top bar's
   Open federation, the question about files outside the setup's folder answered Open
   (consent.png): the same scene (reopened.png against placed.png, at most 2 % of the
   viewport's pixels differing).
Each step prints its time for the benchmark table. Without a Vulkan driver or without the
models the smoke is skipped (exit status 77).
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (first_start_accept, windows_named, request_close)
import native_cache_smoke as cache  # noqa: E402  (largest_difference, differing_pixels, effects_back)
import native_measure_smoke as measure  # noqa: E402  (pixel_of)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, set_pose, tinted)
import native_open_smoke as opened  # noqa: E402  (pixels, shares, model_smoke_main)
import native_tree_smoke as tree  # noqa: E402  (page_of, hub, open_panel, rows, right_text)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window)

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok

SKIP = 77
LOAD_TIMEOUT = 240.0
READY = re.compile(r"Ready: \d+ meshes, \d+ triangles in [0-9.]+ s")
LAYOUT = re.compile(r"web/native/web = (\d+)/(\d+)/(\d+) px")
# The application layout's viewport rows in the 1400 x 900 window: below the top bar and the
# tool strip, above the status strip.
VIEWPORT_TOP, VIEWPORT_HEIGHT = 92, 776
WALL_CLASS = "IFCWALLSTANDARDCASE"
ROOF_CLASS = "IFCSLAB"
STOREY_ROW = "Building Storey"
# The ray grid that looks for a wall and a roof in the fitted view.
GRID = (16, 10)
# The caps' colour (230, 166, 76) on screen is warm: red well above blue.
WARM = 40
SECTION_HEIGHT = 1.5
LABEL_BOX = (0xE8, 0x59, 0x0C)  # the measurement label's box on screen
SECOND_OFFSET = 20.0  # metres along x: beside the house, about 12 m across
DIFFERING_SHARE = 0.02
SAVED_NAME = "walk.quovixfed.json"
# The question's title as xdotool's regular expression reads it.
CONSENT_TITLE = "Open files outside the setup's folder\\?"


class Timings:
    """The steps' times, printed as `name: value` lines for the benchmark table."""

    def __init__(self):
        self.lines = []

    def note(self, name, seconds):
        line = "%s: %.2f s" % (name, seconds)
        self.lines.append(line)
        print(line)


# ---- The file, read as its author wrote it ----

ENTITY = re.compile(r"^#(\d+)=\s*([A-Z0-9]+)\((.*)\);\s*$")


def entities(model):
    found = {}
    with open(model, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = ENTITY.match(line.strip())
            if m:
                found[int(m.group(1))] = (m.group(2), m.group(3))
    return found


def text_arguments(arguments):
    """The quoted strings and enumerations of an entity's arguments, in order."""
    return re.findall(r"'((?:[^']|'')*)'|\.([A-Z_]+)\.", arguments)


def element_facts(model, express):
    """(class, GlobalId, Name, predefined type) of an element as the file writes them."""
    kind, arguments = entities(model)[express]
    quoted = [q for q, _ in text_arguments(arguments)]
    enums = [e for _, e in text_arguments(arguments) if e]
    return kind, quoted[0], quoted[1], enums[-1] if enums else None


def ids_of_class(model, kind):
    return sorted(i for i, (k, _) in entities(model).items() if k == kind)


def wall_named(model, name):
    for express in ids_of_class(model, WALL_CLASS):
        if element_facts(model, express)[2] == name:
            return express
    raise SmokeFailure("the file has no wall named %r" % name)


def axis_length_mm(model, express):
    """The length of a wall's 'Axis' polyline as the file gives it, in its length unit
    (millimetres in the house)."""
    table = entities(model)
    refs = lambda text: [int(r) for r in re.findall(r"#(\d+)", text)]
    shape = refs(table[express][1])[-1]
    for representation in refs(table[shape][1]):
        kind, arguments = table[representation]
        if kind == "IFCSHAPEREPRESENTATION" and "'Axis'" in arguments:
            polyline = refs(arguments)[-1]
            points = [[float(v) for v in re.findall(r"-?[0-9.]+(?:E-?\d+)?",
                                                   table[p][1])] for p in refs(table[polyline][1])]
            return sum(math.dist(a, b) for a, b in zip(points, points[1:]))
    raise SmokeFailure("#%d has no Axis representation" % express)


# ---- The program and its pages ----

class Walk:
    """The program on the application layout, its pages and the viewport on the screen."""

    def __init__(self, args, work, timings):
        self.args, self.work, self.timings = args, work, timings
        self.program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                                      env=cache.FRAME_LINES)
        self.pages = []
        self.window, self.ox, self.oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        self.top = self.page("top")
        self.left = self.page("left")
        self.right = self.page("right")
        self.tools = self.page("tools")

    def page(self, role):
        found = viewer.wait_for(lambda: tree.page_of(self.program, role), "the %s page" % role)
        self.pages.append(found)
        return found

    def hub(self, key):
        return tree.hub(self.top, key)

    def log(self):
        return self.program.log_text()

    def box(self):
        """The viewport's box on the screen, from the last layout the log gives."""
        found = LAYOUT.findall(self.log())
        left, width, _ = (int(v) for v in found[-1]) if found else (44, 1312, 44)
        return (self.ox + left, self.oy + VIEWPORT_TOP, width, VIEWPORT_HEIGHT)

    def window_point(self, screen):
        return screen[0] - self.ox, screen[1] - self.oy

    def shot(self, name):
        return viewer.capture(self.work, name)

    def viewport_pixels(self, shot):
        return opened.pixels(shot, self.box())

    def click_in(self, page, selector, page_origin):
        """Clicks (xdotool) the middle of the element of a page at `page_origin` in the window."""
        # The page paints its controls before their handlers are live: wait for both.
        viewer.wait_for(lambda: page.evaluate(
            "!!window.__QUOVIX_IPC__ && document.readyState === 'complete' &&"
            " !!document.querySelector(%s)" % json.dumps(selector)), "%s on its page" % selector,
            timeout=60)
        time.sleep(1.0)
        rect = page.evaluate("(function () { var e = document.querySelector(%s);"
                             " if (!e) return null; var b = e.getBoundingClientRect();"
                             " return [b.left, b.top, b.width, b.height]; })()" %
                             json.dumps(selector))
        check(rect is not None, "no %s to click" % selector)
        x = self.ox + page_origin[0] + int(rect[0] + rect[2] / 2)
        y = self.oy + page_origin[1] + int(rect[1] + rect[3] / 2)
        # Under Xvfb a click now and then never reaches the web view (the page counts none):
        # that one is clicked again. A click the page got and did nothing with fails the step
        # that waits for its effect.
        count = ("(function () { if (!window.__walkClicks) { window.__walkClicks = {n: 0};"
                 " document.addEventListener('click', function () { window.__walkClicks.n++; },"
                 " true); } return window.__walkClicks.n; })()")
        before = page.evaluate(count)
        for attempt in range(3):
            click(x, y)
            try:
                viewer.wait_for(lambda: page.evaluate(count) > before, "the click on the page",
                                timeout=3)
                return
            except SmokeFailure:
                print("the click on %s did not reach its page (try %d)" % (selector, attempt + 1))
        raise SmokeFailure("no click on %s reached its page" % selector)

    def top_button(self, selector):
        self.click_in(self.top, selector, (0, 0))

    def tools_button(self, selector):
        left = int(LAYOUT.findall(self.log())[-1][0]) if LAYOUT.findall(self.log()) else 44
        self.click_in(self.tools, selector, (left, 48))

    def ray(self, screen):
        x, y = self.window_point(screen)
        return ok(self.top.call("native_spike_raycast", {"x": x + 0.5, "y": y + 0.5}),
                  "native_spike_raycast")

    def close(self):
        for page in self.pages:
            page.close()
        self.pages = []
        eula_smoke.request_close(self.window)
        try:
            status = self.program.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program did not end after its window was closed")
        check(status == 0, "the program ended with status %d" % status)

    def stop(self):
        for page in self.pages:
            page.close()
        self.program.stop()


def click(x, y, button="1"):
    navigation.xdotool("mousemove", str(x), str(y))
    time.sleep(0.2)
    navigation.xdotool("click", button)


def answer_file_dialog(title, path, save=False):
    """Answers the GTK file chooser titled `title` with `path`, typed as a user types it: in the
    open dialog's location entry (Ctrl+L), over the proposed name in the save dialog."""
    dialogs = viewer.wait_for(lambda: eula_smoke.windows_named(title), "the dialog " + title,
                              timeout=30)
    window = dialogs[-1]
    navigation.xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)
    navigation.xdotool("key", "--clearmodifiers", "ctrl+a" if save else "ctrl+l")
    time.sleep(0.3)
    if save:
        navigation.xdotool("key", "BackSpace")
    navigation.xdotool("type", "--delay", "15", path)
    time.sleep(0.3)
    navigation.xdotool("key", "Return")
    # On a loaded machine the location entry's completion can take the Return as its own: the
    # path stays typed and the dialog open. It is pressed again on the dialog still showing.
    for attempt in range(3):
        try:
            viewer.wait_for(lambda: not eula_smoke.windows_named(title),
                            "the dialog %s to close" % title, timeout=30 if attempt == 2 else 10)
            return time.monotonic()
        except SmokeFailure:
            still = eula_smoke.windows_named(title)
            if not still:
                return time.monotonic()
            if attempt == 2:
                raise
            rc, _ = eula_smoke.xdotool("windowfocus", "--sync", still[-1])
            if rc == 0:
                time.sleep(0.3)
                eula_smoke.xdotool("key", "Return")


LOG_TIME = re.compile(r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d\.\d{3})\]")


def logged_at(text, pattern):
    """The wall-clock time (seconds since the epoch) of the first log line matching `pattern`;
    the log writes local time."""
    for line in text.splitlines():
        stamp = LOG_TIME.match(line)
        if stamp and pattern.search(line):
            return time.mktime(time.strptime("%s %s" % (stamp.group(1), stamp.group(2)[:8]),
                                             "%Y-%m-%d %H:%M:%S")) + float(stamp.group(2)[8:])
    raise SmokeFailure("no log line matches %r" % pattern.pattern)


def model_drawn(data):
    differ, pale, red = opened.shares(data)
    return differ >= 0.08 and pale >= 0.003 and red >= 0.001


def ready_models(walk, count):
    """The hub's models once `count` are listed and the renderer has them all ready."""
    def ready():
        check(walk.program.alive(), "the program ended")
        models = walk.hub("models") or []
        states = [m for m in walk.hub("renderer.models") or [] if m.get("state") == "ready"]
        return models if len(models) == count and len(states) == count else None
    return viewer.wait_for(ready, "%d models ready" % count, timeout=LOAD_TIMEOUT)


def steady(walk, name, test):
    """The viewport's screenshot once `test` holds for it and the next one repeats it, taken
    after the shadows paused by the last camera move are back."""
    viewer.wait_for(lambda: cache.effects_back(walk.program.log_text()),
                    "the shadows paused by the last camera move to come back", timeout=90)
    last = {}

    def repeated():
        check(walk.program.alive(), "the program ended")
        shot = walk.shot(name)
        data = walk.viewport_pixels(shot)
        previous = last.get("data")
        last["data"] = data
        if not test(data) or previous is None:
            return None
        return (shot, data) if cache.largest_difference(previous, data)[0] <= 1 else None
    return viewer.wait_for(repeated, "a steady picture for " + name, timeout=90)


def pixel(data, width, x, y):
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


# ---- The steps ----

def step_licence(args, work):
    """The first start as eula_smoke clicks it through, but ended as a user ends it: once the
    native viewer has shown its first frame, by closing its window."""
    flag = eula_smoke.fresh_config(work)
    run = eula_smoke.Program(args.program, work, "first-start")
    try:
        # The first start on a fresh X server and session bus, with the other window tests
        # beside it, is the slowest to show a window.
        licence = eula_smoke.licence_window(run, eula_smoke.FIRST_WINDOW_TIMEOUT)
        _, accept, _ = eula_smoke.licence_buttons(work, licence, "licence.png")
        eula_smoke.click(accept)
        viewer.wait_for(lambda: os.path.isfile(flag), "the licence flag file")
        with open(flag, "rb") as f:
            check(f.read() == b"1", "the flag file does not hold '1'")
        shown = viewer.wait_for(lambda: eula_smoke.native_viewer_shown(work, 1),
                                "the native viewer's window")
        viewer.wait_for(lambda: "first frame presented" in eula_smoke.log_text(work),
                        "the native viewer's first frame")
        viewer.capture(work, "licence-accepted.png")
        eula_smoke.request_close(shown[0])
        status = run.process.wait(timeout=30)
        check(status == 0, "the first start ended with status %d" % status)
    finally:
        run.stop()
    with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    print("1. licence accepted (%s), the native viewer shown (%s), closed with status 0" %
          (os.path.join(work, "licence.png"), os.path.join(work, "licence-accepted.png")))


def step_open(walk, model):
    walk.top_button("[data-top-open]")
    opened_at = answer_file_dialog("Open models", model)
    opened_at_wall = time.time() - (time.monotonic() - opened_at)

    polls = []

    def first_frame():
        check(walk.program.alive(), "the program ended")
        started = time.monotonic()
        picture = walk.shot("opened.png")
        data = walk.viewport_pixels(picture)
        # One pixel in sixteen is enough to see the house, and keeps each poll short.
        drawn = model_drawn(b"".join(data[i:i + 3] for i in range(0, len(data), 48)))
        polls.append(time.monotonic() - started)
        return picture if drawn else None
    shot = viewer.wait_for(first_frame, "the house drawn", timeout=LOAD_TIMEOUT)
    walk.timings.note("walkthrough open to first frame (IfcOpenHouse)",
                      time.monotonic() - opened_at)
    walk.timings.note("walkthrough first frame poll (resolution)", max(polls))
    viewer.wait_for(lambda: READY.search(walk.log()), "the status Ready", timeout=LOAD_TIMEOUT)
    # From the log line's own time: the polls above took screenshots meanwhile.
    walk.timings.note("walkthrough open to Ready (IfcOpenHouse)",
                      logged_at(walk.log(), READY) - opened_at_wall)
    models = ready_models(walk, 1)
    check(os.path.realpath(models[0]["path"]) == os.path.realpath(model),
          "the hub's model is %r, not %s" % (models[0], model))
    print("2. opened through the top bar's dialog: %s; %s" % (shot, READY.search(walk.log())[0]))


def changed_shot(walk, name, reference, share, what):
    """A screenshot that differs from `reference` in more than `share` of the viewport. The
    renderer answers a pose while the frame that shows it may still be on the GPU, so the
    picture can trail the pose by a frame."""
    width, height = walk.box()[2], walk.box()[3]
    before = walk.viewport_pixels(reference)

    def changed():
        shot = walk.shot(name)
        moved = cache.differing_pixels(before, walk.viewport_pixels(shot), width)
        return shot if len(moved) > share * width * height else None
    return viewer.wait_for(changed, "the picture to change with " + what, timeout=20)


def step_orbit_zoom(walk):
    x, y, width, height = walk.box()
    centre = (x + width // 2, y + height // 2)
    before_shot = walk.shot("fitted.png")
    before = navigation.settled_pose(walk.top)
    navigation.xdotool("mousemove", str(centre[0]), str(centre[1]))
    time.sleep(0.2)
    navigation.xdotool("mousedown", "1")
    for dx in range(10, 201, 10):
        navigation.xdotool("mousemove", str(centre[0] + dx), str(centre[1]))
        time.sleep(0.03)
    navigation.xdotool("mouseup", "1")
    orbited = navigation.settled_pose(walk.top)
    turned = navigation.turn(navigation.azimuth(before), navigation.azimuth(orbited))
    check(abs(turned) > 0.5, "the drag turned the view by %.3f rad only" % turned)
    orbit_shot = changed_shot(walk, "orbit.png", before_shot, 0.05, "the orbit")
    click(centre[0] + 200, centre[1], "4")
    zoomed = navigation.settled_pose(walk.top)
    ratio = navigation.distance(zoomed) / navigation.distance(orbited)
    check(ratio < 0.95, "a notch up changed the distance by x %.3f" % ratio)
    zoom_shot = changed_shot(walk, "zoom.png", orbit_shot, 0.02, "the zoom")
    print("3. orbit %.3f rad (%s), zoom x %.3f (%s)" % (turned, orbit_shot, ratio, zoom_shot))


def scan(walk, wanted):
    """Screen points of the viewport whose rays hit each class of `wanted` ({name: ids}),
    the first found for each, searched over a grid."""
    x, y, width, height = walk.box()
    found = {}
    for j in range(1, GRID[1]):
        for i in range(1, GRID[0]):
            point = (x + width * i // GRID[0], y + height * j // GRID[1])
            hit = walk.ray(point)
            entity = hit.get("entity") if isinstance(hit, dict) else None
            for name, ids in wanted.items():
                if name not in found and entity in ids:
                    found[name] = (point, entity)
    return found


def properties_text(walk):
    return tree.right_text(walk.right)


def step_pick_wall(walk, model):
    # Both panels open first, so that the viewport keeps its place through this step and the next.
    tree.open_panel(walk.right, "properties")
    tree.open_panel(walk.left, "tree")
    viewer.wait_for(lambda: walk.box()[2] < 1312 - 700, "the viewport between the open panels",
                    timeout=20)
    time.sleep(1.5)
    walls, roofs = ids_of_class(model, WALL_CLASS), ids_of_class(model, ROOF_CLASS)
    found = scan(walk, {"wall": walls, "roof": roofs})
    check("wall" in found and "roof" in found, "no wall and roof in view: %r" % (found,))
    (point, wall), (roof_point, _) = found["wall"], found["roof"]
    x, y, width, _ = walk.box()
    plain_shot = walk.shot("before-pick.png")
    plain = walk.viewport_pixels(plain_shot)
    at = (point[0] - x, point[1] - y)
    roof_at = (roof_point[0] - x, roof_point[1] - y)
    wall_plain, roof_plain = pixel(plain, width, *at), pixel(plain, width, *roof_at)
    kind, global_id, name, predefined = element_facts(model, wall)
    want = [name, global_id, predefined]
    clicked = time.monotonic()
    click(*point)
    viewer.wait_for(lambda: all(w in properties_text(walk) for w in want),
                    "the properties of #%d: %r" % (wall, want), timeout=30)
    walk.timings.note("walkthrough pick to properties shown", time.monotonic() - clicked)
    selection = walk.hub("selection")
    check(navigation.names(selection, wall), "the hub's selection %r does not name #%d" %
          (selection, wall))
    tint = navigation.tinted(wall_plain)

    def tinted():
        shot = walk.shot("wall.png")
        seen = pixel(walk.viewport_pixels(shot), width, *at)
        return (shot, seen) if all(abs(seen[i] - tint[i]) <= 16 for i in range(3)) else None
    shot, seen = viewer.wait_for(tinted, "the wall's pixel to show the selection tint",
                                 timeout=20)
    print("4. #%d %s %r (%s, %s) shown; pixel %r -> %r (%s)" %
          (wall, kind, name, global_id, predefined, wall_plain, seen, shot))
    return {"wall": (at, wall_plain, wall), "roof": (roof_at, roof_plain, found["roof"][1])}


def step_storey(walk, seen):
    tree.open_panel(walk.left, "tree")
    row = viewer.wait_for(lambda: tree.row_named(walk.left, STOREY_ROW), "the storey row",
                          timeout=60)
    _, _, width, _ = walk.box()
    roof_at, roof_plain, _ = seen["roof"]
    before = walk.viewport_pixels(walk.shot("before-storey.png"))
    roof_before = pixel(before, width, *roof_at)
    check(sum(abs(roof_before[i] - navigation.tinted(roof_plain)[i]) for i in range(3)) > 40,
          "the roof looks selected before the storey is: %r" % (roof_before,))
    # A click on a storey's row selects the storey alone (its properties show); the row's
    # "Select all elements in this group" selects what it holds.
    row_at = (walk.ox + tree.LEFT_ORIGIN[0] + int(row["x"] + row["w"] / 3),
              walk.oy + tree.LEFT_ORIGIN[1] + int(row["y"] + row["h"] / 2))
    click(*row_at)
    viewer.wait_for(lambda: (lambda s: s if isinstance(s, dict) and s.get("selectedId") == 38
                             else None)(walk.hub("selection")), "the storey selected", timeout=20)
    viewer.wait_for(lambda: "IfcBuildingStorey" in properties_text(walk),
                    "the storey's properties", timeout=20)
    navigation.xdotool("mousemove", str(row_at[0]), str(row_at[1]))
    walk.click_in(walk.left, "[data-node-id=%s] [data-action=select-all]" % json.dumps(row["id"]),
                  tree.LEFT_ORIGIN)
    selection = viewer.wait_for(
        lambda: (lambda s: s if navigation.names(s, seen["wall"][2]) and
                 navigation.names(s, seen["roof"][2]) else None)(walk.hub("selection")),
        "the storey's elements in the hub's selection", timeout=20)
    want = {p: navigation.tinted(plain) for p, plain, _ in seen.values()}

    def highlighted():
        shot = walk.shot("storey.png")
        data = walk.viewport_pixels(shot)
        got = {p: pixel(data, width, *p) for p in want}
        return (shot, got) if all(all(abs(got[p][i] - want[p][i]) <= 16 for i in range(3))
                                  for p in want) else None
    try:
        shot, got = viewer.wait_for(highlighted, "the storey's wall and roof tinted", timeout=30)
    except SmokeFailure:
        data = walk.viewport_pixels(walk.shot("storey.png"))
        raise SmokeFailure("the storey's elements are not tinted: %r wanted, %r seen; the hub's "
                           "selection %r" % (want, {p: pixel(data, width, *p) for p in want},
                                             selection))
    print("5. storey #38's elements selected (%d ids); the wall and the roof read %r (%s)" %
          (len(selection.get("multi") or selection.get("groupIds") or []), list(got.values()),
           shot))


def scene_origin(walk):
    capture = ok(walk.top.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    return capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]


def top_view(walk, height_m, target_world):
    """The orthographic view straight down from `height_m` above a world point."""
    origin = scene_origin(walk)
    viewport = navigation.settled_pose(walk.top)["viewport"]
    target = [target_world[i] - origin[i] for i in range(3)]
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + height_m], "target": target,
            "verticalFovRadians": 0.9599311, "projection": "orthographic", "viewport": viewport}
    navigation.set_pose(walk.top, pose)
    return origin, navigation.settled_pose(walk.top)


def screen_of(walk, pose, origin, world_xy):
    x, y, _, _ = walk.box()
    px, py = measure.pixel_of(pose, origin, world_xy)
    return x + px, y + py


def close_side_panels(walk):
    for side in ("left", "right"):
        ok(walk.top.call("native_spike_set_panel", {"side": side, "open": False}),
           "native_spike_set_panel")
    viewer.wait_for(lambda: walk.box()[2] == 1312, "the viewport between the rails", timeout=20)


def step_section(walk):
    close_side_panels(walk)
    # Nothing selected, so that the caps show their own colour.
    walk.top.call("shared_state_set", {"key": "selection", "value": None})
    walk.tools_button("[data-native-section]")
    state = viewer.wait_for(
        lambda: (lambda v: v if isinstance(v, dict) and v.get("sectionEnabled") else None)(
            walk.hub("native.tools")), "the section switched on", timeout=20)
    # Half way up the scene lies below the ground, the terrain reaching deep: the plane is set
    # through the walls at 1.5 m as the section window's free plane sets it.
    origin = scene_origin(walk)
    point = [0.0 - origin[0], 0.0 - origin[1], SECTION_HEIGHT - origin[2]]
    ok(walk.top.call("shared_state_set", {"key": "native.tools", "value": {
        **state, "arbitrary": True, "normal": [0.0, 0.0, 1.0], "point": point, "caps": True}}),
       "shared_state_set native.tools")
    origin, pose = top_view(walk, 14.0, (0.0, 2.5, SECTION_HEIGHT))
    # North wall's band at y 4.82..5.18 m, on its eastern half (the section window stands
    # below its button, over the western half), away from the corner; beside it the terrain
    # north of the house and the floor inside.
    band = [screen_of(walk, pose, origin, (x, 5.0)) for x in (1.0, 2.5, 4.0)]
    beside = [screen_of(walk, pose, origin, p) for p in ((2.5, 6.0), (2.5, 2.5))]
    x, y, width, _ = walk.box()

    def caps():
        shot = walk.shot("section.png")
        data = walk.viewport_pixels(shot)
        read = lambda points: [pixel(data, width, int(px) - x, int(py) - y) for px, py in points]
        colours, around = read(band), read(beside)
        warm = all(c[0] - c[2] >= WARM and c[0] >= 150 for c in colours)
        apart = all(channel_distance(colours[0], c) > 60 for c in around)
        return (shot, colours, around) if warm and len(set(colours)) == 1 and apart else None
    shot, colours, around = viewer.wait_for(caps, "the cut north wall in the caps' colour",
                                            timeout=30)
    print("6. section at z = %.1f m with caps: the north wall's cut reads %r, beside it %r (%s)"
          % (SECTION_HEIGHT, colours[0], around, shot))


def wait_mode(walk, mode):
    """Waits for the renderer to take a navigation mode the tool strip asked for.

    The mode reaches the hub only from the renderer's own loop, which a loaded machine (two
    cores, lavapipe drawing every frame) can keep busy for seconds after a visibility change.
    """
    seen = []

    def taken():
        value = walk.hub("native.navMode")
        seen.append(value)
        return value == mode
    try:
        viewer.wait_for(taken, "the %s mode" % mode, timeout=45)
    except SmokeFailure:
        raise SmokeFailure("the %s mode never reached the hub (it read %r; log tail: %s)"
                           % (mode, seen[-1] if seen else None, walk.log()[-1500:]))


def channel_distance(a, b):
    return sum(abs(a[i] - b[i]) for i in range(3))


def step_measure(walk, model, north_wall):
    state = walk.hub("native.tools") or {}
    walk.top.call("shared_state_set", {"key": "native.tools",
                                       "value": {**state, "sectionEnabled": False}})
    roofs = ids_of_class(model, ROOF_CLASS)
    walk.top.call("shared_state_patch_ids", {"key": "hidden.ids", "add": roofs, "remove": []})
    # The wall in the viewport's middle rows: measuring opens the markup window below the top
    # bar, over the viewport's upper rows, and that window takes the clicks there.
    origin, pose = top_view(walk, 14.0, (0.0, 5.0, 1.5))
    walk.left.evaluate(
        "(function () { window.__walkMeasure = [];"
        " window.__QUOVIX_IPC__.listen('native-renderer-measure',"
        "   function (p) { window.__walkMeasure.push(p); }); return true; })()")
    # The tool strip's Measure (the top bar's does the same): measuring opens the markup window
    # with the measuring controls over the viewport's upper rows, clear of the wall's corners.
    walk.tools_button("[data-native-measure]")
    wait_mode(walk, "measure")
    time.sleep(0.5)
    west = screen_of(walk, pose, origin, (-5.0, 5.18))
    east = screen_of(walk, pose, origin, (5.0, 5.18))
    for n, (px, py) in enumerate(((west[0] + 3, west[1] + 3), (east[0] - 3, east[1] + 3))):
        click(int(round(px)), int(round(py)))
        viewer.wait_for(lambda: (lambda e: e and e[-1].get("points") == n + 1)(
            walk.left.evaluate("window.__walkMeasure")), "point %d measured" % (n + 1),
            timeout=15)
    event = viewer.wait_for(lambda: (lambda e: e[-1] if e and e[-1].get("points") == 2 else None)(
        walk.left.evaluate("window.__walkMeasure")), "a distance of two points", timeout=30)
    length = axis_length_mm(model, north_wall)
    measured = event["distance"] * 1000.0
    check(round(measured) == round(length),
          "measured %.3f mm, the file's axis is %.3f mm long" % (measured, length))
    # The label's box by the midpoint.
    middle = (int((west[0] + east[0]) / 2), int((west[1] + east[1]) / 2))
    x, y, width, height = walk.box()

    def label():
        shot = walk.shot("measure.png")
        data = walk.viewport_pixels(shot)
        count = sum(1 for py in range(max(0, middle[1] - y - 60), min(height, middle[1] - y + 15))
                    for px in range(max(0, middle[0] - x - 90), min(width, middle[0] - x + 90))
                    if channel_distance(pixel(data, width, px, py), LABEL_BOX) <= 24)
        return (shot, count) if count >= 150 else None
    shot, count = viewer.wait_for(label, "the measurement's label box by the midpoint",
                                  timeout=30)
    print("7. north wall #%d measured %.1f mm, its axis %.1f mm in the file; %d label pixels "
          "(%s)" % (north_wall, measured, length, count, shot))


def setup_of(house, second):
    def member(order, path, transform):
        return {"order": order, "name": os.path.basename(path), "path": path, "hidden": False,
                "tag": None, "layers": None, "transform": transform}
    return {"kind": "quovix.federation-setup", "version": 5,
            "savedAt": "2026-01-01T00:00:00.000Z",
            "models": [member(0, house, None),
                       member(1, second, {"tx": SECOND_OFFSET, "ty": 0.0, "tz": 0.0, "rx": 0.0,
                                          "ry": 0.0, "rz": 0.0, "lengthUnitScale": 1.0})]}


def two_drawn(data):
    return opened.shares(data)[0] >= 0.01


def step_federation(walk, args, work):
    house, second = os.path.abspath(args.model), os.path.abspath(args.second)
    walk.top.call("shared_state_patch_ids", {"key": "hidden.ids", "add": [],
                                             "remove": ids_of_class(house, ROOF_CLASS)})
    # Back to selecting, which closes the measuring's window below the top bar.
    walk.tools_button("[data-native-select]")
    wait_mode(walk, "select")
    walk.top_button("[data-top-add]")
    answer_file_dialog("Add models", second)
    models = ready_models(walk, 2)
    walk.shot("added.png")
    print("8. added: %s" % [m["name"] for m in models])

    setup = os.path.join(work, "placed.quovixfed.json")
    with open(setup, "w") as f:
        json.dump(setup_of(house, second), f)
    walk.top_button("[data-top-open]")
    answer_file_dialog("Open models", setup)
    ready_models(walk, 2)
    placed, placed_data = steady(walk, "placed.png", two_drawn)
    transforms = ((walk.hub("native.edits") or {}).get("snapshot") or {}).get("transforms") or {}
    check(any(t and t.get("tx") == SECOND_OFFSET for t in transforms.values()),
          "the second model is not placed: %r" % transforms)

    saved = os.path.join(work, "saved", SAVED_NAME)
    os.makedirs(os.path.dirname(saved))
    walk.top_button("[data-top-save-federation]")
    answer_file_dialog("Save federation", saved, save=True)
    viewer.wait_for(lambda: os.path.isfile(saved), "the saved setup at " + saved, timeout=30)
    with open(saved, encoding="utf-8") as f:
        written = json.load(f)
    check([m.get("transform") for m in written.get("models", [])] ==
          [None, setup_of(house, second)["models"][1]["transform"]],
          "the saved setup places the models at %r" %
          [m.get("transform") for m in written.get("models", [])])
    box = walk.box()
    walk.close()
    print("8. saved %s; closed with status 0" % saved)
    return saved, placed, placed_data, box


def consent(saved):
    windows = viewer.wait_for(lambda: eula_smoke.windows_named(CONSENT_TITLE),
                              "the question before files outside the setup's folder open",
                              timeout=30)
    viewer.capture(os.path.dirname(os.path.dirname(saved)), "consent.png")
    x, y, width, height = eula_smoke.geometry(windows[-1])
    # Its two buttons share the bottom row, Cancel then Open.
    click(x + width * 3 // 4, y + height - 17)
    viewer.wait_for(lambda: not eula_smoke.windows_named(CONSENT_TITLE),
                    "the question to close", timeout=20)


def step_reopen(args, work, saved, placed, placed_data, box, timings):
    walk = Walk(args, work, timings)
    try:
        walk.top_button("[data-top-open-federation]")
        answer_file_dialog("Open federation", saved)
        # The saved setup names the sample models where they lie, outside its folder: the
        # program asks before it opens them, and the user says Open.
        consent(saved)
        ready_models(walk, 2)
        check(walk.box() == box, "the viewport moved: %r, then %r" % (box, walk.box()))
        again, again_data = steady(walk, "reopened.png", two_drawn)
        width, height = box[2], box[3]
        differing = cache.differing_pixels(placed_data, again_data, width)
        if len(differing) > DIFFERING_SHARE * width * height:
            raise SmokeFailure("%s differs from %s in %d pixels (see %s)" % (
                again, placed, len(differing), cache.save_difference(work, placed, again, box)))
        print("8. reopened: %s matches %s but for %d pixels" % (again, placed, len(differing)))
        walk.close()
    finally:
        walk.stop()


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    model = os.path.abspath(args.model)
    timings = Timings()
    started = time.monotonic()
    step_licence(args, work)
    walk = Walk(args, work, timings)
    try:
        step_open(walk, model)
        step_orbit_zoom(walk)
        seen = step_pick_wall(walk, model)
        step_storey(walk, seen)
        north_wall = wall_named(model, "North wall")
        step_section(walk)
        step_measure(walk, model, north_wall)
        saved = step_federation(walk, args, work)
    except Exception:
        viewer.capture(work, "failed.png")
        raise
    finally:
        walk.stop()
    step_reopen(args, work, *saved, timings)
    timings.note("walkthrough whole", time.monotonic() - started)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--work", "--model", "--second"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for model in (args.model, args.second):
        if not os.path.isfile(model):
            print("SKIPPED: no model at " + model)
            return SKIP
    if not viewer.vulkan_available():
        print("SKIPPED: no Vulkan driver")
        return SKIP
    try:
        run_smoke(args)
    except Exception as failure:  # the helpers of the other smokes raise their own failures
        print("FAILED: %s" % failure)
        eula_smoke.print_logs(args.work)
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)  # progress lines before a failure's, in order
    sys.exit(main())
