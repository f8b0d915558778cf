#!/usr/bin/env python3
"""A coordinator's first hour with the keyboard, on the real program with only
QUOVIX_NATIVE_RENDERER=1 set.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 first_hour_keys_smoke.py --program build/.../quovix-desktop \
        --work /tmp/first-hour-keys --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, QUOVIX_NATIVE_LAYOUT unset:
1. A fresh configuration: the licence window shows before any viewer window, "main" stays
   hidden, the "default app" box is not ticked and the licence section is there (licence.png).
   "Accept & Continue" writes the flag and starts the native viewer in the application layout
   ("web/native/web = 44/1312/44 px", its tools strip page loaded).
2. Started on the model with the licence accepted: the application layout again (app-layout.png).
   The pointer moved into the viewport, no click: each key of the settings list changes the view
   (camera poses read through a page) or the hub: 1 to 6 look down the six axes (view-top.png),
   O switches to orthographic and back, Z fits all again after the wheel moved the camera. Then a
   click picks the South roof (express id 189), and from then on: F frames it, H hides it
   (hidden.png), Shift+H shows it again, I isolates it, Shift+I clears the filter, X x-rays it
   (xray.png), Shift+X focuses it, Shift+M clears the drawings. Keys pressed while a panel's page
   holds the keyboard do nothing until the pointer moves into the viewport again.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (licence window, its buttons, click)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, aim, ok, names)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, _page)

# The application layout of a 1400 x 900 window, both side panels closed.
APP_START_LINE = "native renderer started: 1400x900 @ 1.00x; web/native/web = 44/1312/44 px"
VIEWPORT = (44, 92, 1312, 776)  # x, y, width, height in the window
FIRST_FRAME = "first frame presented in centre viewport: x=44 width=1312 height=776"
TOOLS_URL = "quovix://localhost/index.html?panel=tools"
# The left panel's page writes what the model tree would (the tools strip's page, which runs the
# keys, hears a write only when another page made it).
LEFT_URL = "quovix://localhost/index.html?panel=left"
BOTTOM_STRIP = (700, 884)  # a point of the status strip, in the window
LICENCE_URL = "eula://localhost/"
SOUTH_ROOF = 189
KEY_WAIT = 30.0
SETTLE = 2.0

check = viewer.check
ok = navigation.ok
xdotool = navigation.xdotool


def press(chord):
    """The chord as the user types it (xdotool's names: "h", "shift+h", "1")."""
    xdotool("key", chord)


def hub_value(page, key):
    snapshot = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    entry = snapshot.get(key) if isinstance(snapshot, dict) else None
    return entry.get("value") if isinstance(entry, dict) else None


def wait_for(predicate, what, timeout=KEY_WAIT):
    return viewer.wait_for(predicate, what, timeout=timeout)


def shot(work, name):
    """The screen once the frames after a change have been drawn (a few a second on the CPU)."""
    time.sleep(SETTLE)
    return viewer.capture(work, name)


def direction(pose):
    """The unit vector from the target to the eye."""
    d = navigation.sub(pose["eye"], pose["target"])
    n = navigation.length(d)
    return [c / n for c in d]


def app_layout_started(program):
    """The start line of the application layout, and its tools strip's page."""
    wait_for(lambda: "native renderer started:" in program.log_text() or not program.alive(),
             "the viewer's start line", timeout=viewer.START_TIMEOUT)
    check(program.alive(), "the program ended at start")
    text = program.log_text()
    check(APP_START_LINE in text, "not the application layout: %s" %
          [line for line in text.splitlines() if "native renderer started:" in line])
    tools = wait_for(lambda: viewer._page(program, TOOLS_URL), "the tools strip's page",
                     timeout=viewer.START_TIMEOUT)
    tools.close()
    print("application layout: " + APP_START_LINE)


# ---- 1. the licence at a native start ----------------------------------------------------------

def licence_first(args, work):
    work = os.path.join(work, "licence")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    flag = os.path.join(viewer.config_dir(work), "eula-accepted")
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None})
    page = None
    try:
        licence = eula_smoke.licence_window(program, eula_smoke.FIRST_WINDOW_TIMEOUT)
        check(viewer.viewer_window() is None, "the viewer window shows before the licence")
        check("native renderer started:" not in program.log_text(),
              "the viewer started before the licence was accepted")
        check(not eula_smoke.windows_named(eula_smoke.MAIN_TITLE),
              '"main" shows before the licence is accepted')
        page = wait_for(lambda: viewer._page(program, LICENCE_URL), "the licence page")
        boxes = page.evaluate("[document.getElementById('associate').checked,"
                              " document.getElementById('associate-scans').checked]")
        check(boxes == [False, False], "ticked at the start (default app, point clouds): %r" %
              (boxes,))
        headings = page.evaluate(
            "Array.prototype.map.call(document.querySelectorAll('.doc h2'),"
            " function (h) { return h.textContent; })")
        check(headings and headings[0] == "1. Licence", "the sections read %r" % (headings,))
        _, accept, _ = eula_smoke.licence_buttons(work, licence, "licence.png")
        print("licence first, nothing ticked; sections %s; %s" %
              (json.dumps(headings), os.path.join(work, "licence.png")))
        page.close()
        page = None
        eula_smoke.click(accept)
        wait_for(lambda: not eula_smoke.windows_named(eula_smoke.LICENCE_TITLE,
                                                      visible_only=False),
                 "the licence window to close")
        with open(flag, "rb") as f:
            check(f.read() == b"1", "the flag file does not hold 1")
        app_layout_started(program)
        wait_for(viewer.viewer_window, "the viewer window after the acceptance")
        check(not eula_smoke.windows_named(eula_smoke.MAIN_TITLE), '"main" shows in native mode')
        wait_for(lambda: FIRST_FRAME in program.log_text(), "the viewer's first frame",
                 timeout=viewer.START_TIMEOUT)
        shot(work, "accepted.png")
        print("accepted: the native viewer started and drew its first frame")
    finally:
        if page is not None:
            page.close()
        program.stop()


# ---- 2. the keys ----------------------------------------------------------------------------------

def views(page):
    """1 to 6 look along the six axes: down, up, and two opposite pairs of horizontal ones."""
    seen = {}
    for chord, name in (("1", "top"), ("2", "bottom"), ("3", "front"), ("4", "back"),
                        ("5", "left"), ("6", "right")):
        before = navigation.settled_pose(page)
        press(chord)
        pose = wait_for(lambda: (lambda p: p if p != before else None)(
            navigation.settled_pose(page)), "key %s to turn the camera" % chord)
        seen[name] = direction(pose)
        print("%s: view %s, eye - target along %s" %
              (chord, name, ["%.3f" % c for c in seen[name]]))
    check(seen["top"][2] > 0.99, "1 does not look down: %r" % seen["top"])
    check(seen["bottom"][2] < -0.99, "2 does not look up: %r" % seen["bottom"])
    for a, b in (("front", "back"), ("left", "right")):
        check(abs(seen[a][2]) < 0.01 and abs(seen[b][2]) < 0.01,
              "%s and %s are not horizontal views" % (a, b))
        dot = sum(seen[a][i] * seen[b][i] for i in range(3))
        check(dot < -0.99, "%s and %s do not look opposite ways (%.3f)" % (a, b, dot))
    dot = sum(seen["front"][i] * seen["left"][i] for i in range(3))
    check(abs(dot) < 0.01, "front and left are not at right angles (%.3f)" % dot)


def projection(page):
    for want in ("orthographic", "perspective"):
        press("o")
        wait_for(lambda: navigation.settled_pose(page)["projection"] == want,
                 "O to switch to " + want)
        check(hub_value(page, "camera.projection") == want, "the hub's projection is not " + want)
        print("o: " + want)


def fit_all(page):
    press("z")
    fitted = wait_for(lambda: navigation.settled_pose(page), "the pose after Z")
    for _ in range(4):
        xdotool("click", "4")  # the wheel, over the viewport
        time.sleep(0.1)
    moved = navigation.settled_pose(page)
    check(abs(navigation.distance(moved) - navigation.distance(fitted)) >
          0.1 * navigation.distance(fitted), "the wheel did not move the camera")
    press("z")
    again = wait_for(lambda: (lambda p: p if abs(navigation.distance(p) -
                                                 navigation.distance(fitted)) <
                              0.01 * navigation.distance(fitted) else None)(
        navigation.settled_pose(page)), "Z to fit all again")
    print("z: distance %.3f, wheeled to %.3f, fitted again to %.3f" %
          (navigation.distance(fitted), navigation.distance(moved), navigation.distance(again)))


def hub_names_roof(page, key):
    return navigation.names(hub_value(page, key), SOUTH_ROOF)


def selection_keys(page, tree, work, centre, selection):
    """From a pick of the South roof on: the visibility keys on it; `tree` selects it again as
    a row of the model tree does."""
    def select():
        ok(tree.call("shared_state_set", {"key": "selection", "value": selection}),
           "shared_state_set")
        wait_for(lambda: hub_names_roof(page, "selection"), "the roof selected again")

    before = navigation.settled_pose(page)
    press("f")
    framed = wait_for(lambda: (lambda p: p if p != before else None)(
        navigation.settled_pose(page)), "F to frame the selection")
    print("f: target %s, distance %.3f (from %.3f)" %
          (["%.2f" % c for c in framed["target"]], navigation.distance(framed),
           navigation.distance(before)))

    press("h")
    wait_for(lambda: hub_names_roof(page, "hidden.ids"), "H to hide the roof")
    check(not hub_names_roof(page, "selection"), "H left the roof selected")
    shot(work, "hidden.png")
    print("h: hidden.ids %s" % json.dumps(hub_value(page, "hidden.ids")))
    press("shift+h")
    wait_for(lambda: not hub_names_roof(page, "hidden.ids"), "Shift+H to show all")
    print("shift+h: hidden.ids %s" % json.dumps(hub_value(page, "hidden.ids")))

    # A panel's page takes the keyboard: its keys are its own until the pointer comes back.
    select()
    bx, by = BOTTOM_STRIP
    xdotool("mousemove", str(centre[2] + bx), str(centre[3] + by))
    time.sleep(0.3)
    xdotool("click", "1")
    shot(work, "strip-clicked.png")
    press("i")
    time.sleep(2.0)
    groups = hub_value(page, "filter.groups")
    check(not navigation.names(groups, SOUTH_ROOF),
          "I reached the viewport while the status strip held the keyboard: %r" % (groups,))
    xdotool("mousemove", str(centre[0]), str(centre[1]))
    time.sleep(0.3)
    press("i")
    wait_for(lambda: navigation.names(hub_value(page, "filter.groups"), SOUTH_ROOF),
             "I to isolate the roof once the pointer is back")
    print("i: filter.groups %s" % json.dumps(hub_value(page, "filter.groups")))
    press("shift+i")
    wait_for(lambda: hub_value(page, "filter.groups") == [], "Shift+I to clear the filters")
    print("shift+i: filter.groups []")

    press("x")
    wait_for(lambda: hub_names_roof(page, "transparent.ids"), "X to x-ray the roof")
    shot(work, "xray.png")
    print("x: transparent.ids %s" % json.dumps(hub_value(page, "transparent.ids")))
    select()
    press("shift+x")
    wait_for(lambda: hub_names_roof(page, "focus.ids"), "Shift+X to focus the roof")
    print("shift+x: focus.ids %s" % json.dumps(hub_value(page, "focus.ids")))

    markup = {"enabled": False, "items": [{"id": "smoke-note", "type": "text"}],
              "selectedId": None}
    ok(tree.call("shared_state_set", {"key": "markup", "value": markup}), "shared_state_set")
    wait_for(lambda: (hub_value(page, "markup") or {}).get("items"), "the drawing in the hub")
    press("shift+m")
    wait_for(lambda: (hub_value(page, "markup") or {}).get("items") == [],
             "Shift+M to clear the drawings")
    print("shift+m: markup items []")


def keys(args, work):
    work = viewer.fresh_work(os.path.join(work, "keys"))
    config = viewer.config_dir(work)
    # Unlit, so that the roof the pick finds is the one the navigation smoke finds.
    with open(os.path.join(config, "native-renderer.json"), "w") as f:
        f.write('{"unlit": true}')
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(os.path.abspath(args.model),))
    page = tree = None
    try:
        app_layout_started(program)
        window, ox, oy = wait_for(viewer.viewer_window, "the viewer window",
                                  timeout=viewer.START_TIMEOUT)
        wait_for(lambda: opened.loaded(program, 1), "the model to load",
                 timeout=opened.LOAD_TIMEOUT)
        shot(work, "app-layout.png")
        page = wait_for(lambda: viewer._page(program, TOOLS_URL), "a page to call commands from")
        tree = wait_for(lambda: viewer._page(program, LEFT_URL), "the left panel's page")
        x, y, width, height = VIEWPORT
        centre = (ox + x + width // 2, oy + y + height // 2, ox, oy)

        # No click: the pointer moved into the viewport is enough.
        xdotool("mousemove", str(centre[0]), str(centre[1]))
        time.sleep(0.3)
        views(page)
        press("1")
        shot(work, "view-top.png")
        projection(page)
        fit_all(page)

        # A pick, and the keys on what it picked.
        pose = navigation.settled_pose(page)
        navigation.aim(page, pose["viewport"], (x + width // 2, y + height // 2))
        xdotool("click", "1")
        selection = wait_for(lambda: (lambda s: s if navigation.names(s, SOUTH_ROOF) else None)(
            hub_value(page, "selection")), "the click to select the South roof")
        print("picked: selection %s" % json.dumps(selection))
        selection_keys(page, tree, work, centre, selection)
        check(program.alive(), "the program ended")
    finally:
        for opened_page in (page, tree):
            if opened_page is not None:
                opened_page.close()
        program.stop()


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    licence_first(args, work)
    keys(args, work)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
