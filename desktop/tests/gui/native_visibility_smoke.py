#!/usr/bin/env python3
"""The visibility commands of the native layout's tool strip on the house, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_visibility_smoke.py --program build/.../quovix-desktop \
        --work /tmp/visibility --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout and the dark theme, the program started on the house;
the strip's buttons are pressed in its page, each step leaving a screenshot:
1. The south roof slab (#189) selected, the strip's Isolate: the hub's "filter.groups" is the
   one group "iso-sel" of #189 (isolated.png); Hide on top of it, then Show all: no group is
   left, and "hidden.ids" keeps only, and every one of, the ids it held that "hidden.defaultIds"
   marks, the openings the load hid (shown.png).
2. Section: a click switches it on and opens its window ("native.tools" sectionEnabled,
   "native.toolWindows" section; section-on.png); a second click switches it off and its
   window closes (section-off.png).
3. Clip box: a click switches it on with its window; the window's close button closes only the
   window, the box staying on (clip-closed.png); a click brings the window back, and a click
   with the window open switches the box off and the window closes (clip-off.png).
4. The South wall (#40) selected from the front, the strip's Fit sel.: the rays over the
   viewport that hit the wall span most of the viewport's width (fit.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (ok, settled_pose)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main)
import native_tree_smoke as tree  # noqa: E402  (page_of, hub, click_js, wait_drains)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window)

check = viewer.check
ok = navigation.ok
wait_for = viewer.wait_for

SOUTH_ROOF = 189
SOUTH_WALL = 40
# The application layout's tool strip and viewport in the 1400 x 900 window, side panels shut.
TOOLS_ORIGIN = (44, 48)
VIEWPORT = (44, 92, 1312, 776)
# The strip's buttons without an attribute of their own, by the start of their title.
ISOLATE = '[title^="Isolate selection"]'
HIDE = '[title^="Hide selection"]'
SHOW_ALL = '[title^="Show all"]'
FIT_SELECTION = '[title^="Zoom to the selection"]'
# The wall's span on the screen, as a share of the viewport's width.
FIT_SHARE = 0.6


class Session:
    def __init__(self, args, work):
        self.work = work
        self.program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                                      args=(os.path.abspath(args.model),))
        self.pages = []
        _, self.ox, self.oy = wait_for(viewer.viewer_window, "the viewer window",
                                       timeout=viewer.START_TIMEOUT)
        tree.wait_drains(self.program, 1)
        self.top = self.page("top")
        self.tools = self.page("tools")
        wait_for(lambda: self.tools.evaluate(
            "!!window.__QUOVIX_IPC__ && !!document.querySelector('[data-native-section]')"),
            "the tool strip's buttons", timeout=60)

    def page(self, role):
        found = wait_for(lambda: tree.page_of(self.program, role), "the %s page" % role,
                         timeout=60)
        self.pages.append(found)
        return found

    def hub(self, key):
        return tree.hub(self.top, key)

    def until_hub(self, key, test, what):
        return wait_for(lambda: (lambda v: (v,) if test(v) else None)(self.hub(key)), what,
                        timeout=20)[0]

    def select(self, express):
        ok(self.top.call("shared_state_set", {"key": "selection", "value": {
            "selectedId": express, "multi": [], "groupIds": [], "frameSeq": 0,
            "selectedFileModelId": None}}), "shared_state_set selection")
        # The strip's page takes the change from the hub's event a moment later.
        time.sleep(1.0)

    def press(self, selector):
        tree.click_js(self.tools, selector)

    def shot(self, name):
        return viewer.capture(self.work, name)

    def stop(self):
        for page in self.pages:
            page.close()
        self.program.stop()


def windows(session):
    value = session.hub("native.toolWindows")
    return value if isinstance(value, dict) else {}


def step_show_all(s):
    s.select(SOUTH_ROOF)
    s.press(ISOLATE)
    groups = s.until_hub("filter.groups", lambda v: isinstance(v, list) and len(v) == 1,
                         "the isolation group")
    check(groups[0].get("key") == "iso-sel" and groups[0].get("ids") == [SOUTH_ROOF],
          "the strip isolated %r" % (groups,))
    time.sleep(1.0)
    isolated = s.shot("isolated.png")
    s.press(HIDE)
    before = s.until_hub("hidden.ids", lambda v: isinstance(v, list) and SOUTH_ROOF in v,
                         "the slab hidden")
    defaults = set(s.hub("hidden.defaultIds") or [])
    check(defaults, "the load marked no opening as hidden by default")
    s.press(SHOW_ALL)
    s.until_hub("filter.groups", lambda v: v == [], "no isolation after Show all")
    hidden = set(s.until_hub("hidden.ids", lambda v: isinstance(v, list) and
                             SOUTH_ROOF not in v, "the slab shown again"))
    # What stays hidden is what the load hid by default, all of it.
    check(hidden <= defaults and hidden >= defaults & set(before),
          "hidden after Show all: %r; before %r, by default %r" %
          (sorted(hidden), sorted(before), sorted(defaults)))
    time.sleep(1.0)
    print("1. isolate #%d (%s), hide, Show all: no group, hidden %r of the defaults %r (%s)" %
          (SOUTH_ROOF, isolated, sorted(hidden), sorted(defaults), s.shot("shown.png")))


def unpressed(s, selector):
    """Waits for the strip's button to show its tool off, then for the screen to settle: under
    Xvfb a web view's last paint reaches the screen a moment after its page changed."""
    wait_for(lambda: s.tools.evaluate("document.querySelector(%s).getAttribute('aria-pressed')"
                                      % json.dumps(selector)) == "false",
             "%s shown off" % selector, timeout=20)
    time.sleep(3.0)


def step_section(s):
    s.press("[data-native-section]")
    s.until_hub("native.tools", lambda v: isinstance(v, dict) and v.get("sectionEnabled"),
                "the section on")
    wait_for(lambda: windows(s).get("section") is True, "the section window open", timeout=20)
    time.sleep(1.0)
    on = s.shot("section-on.png")
    s.press("[data-native-section]")
    s.until_hub("native.tools", lambda v: isinstance(v, dict) and not v.get("sectionEnabled"),
                "the section off after the second click")
    wait_for(lambda: windows(s).get("section") is False, "the section window closed",
             timeout=20)
    unpressed(s, "[data-native-section]")
    print("2. Section on with its window (%s), off with it by a second click (%s)" %
          (on, s.shot("section-off.png")))


def step_clip(s):
    s.press("[data-native-clip]")
    s.until_hub("native.tools", lambda v: isinstance(v, dict) and v.get("clipEnabled"),
                "the clip box on")
    wait_for(lambda: windows(s).get("clip") is True, "the clip window open", timeout=20)
    window = s.page("tool&tool=clip")
    wait_for(lambda: window.evaluate("!!window.__QUOVIX_IPC__ &&"
                                     " !!document.querySelector('[data-tool-close]')"),
             "the clip window's close button", timeout=30)
    time.sleep(1.0)
    on = s.shot("clip-on.png")
    # The close button only closes the window: the box keeps cutting behind it, and the strip
    # button, still lit, brings the window back; a click with the window open ends the box.
    tree.click_js(window, "[data-tool-close]")
    wait_for(lambda: windows(s).get("clip") is False, "the clip window closed", timeout=20)
    s.until_hub("native.tools", lambda v: isinstance(v, dict) and v.get("clipEnabled"),
                "the clip box still on after its window's close button")
    closed = s.shot("clip-closed.png")
    s.press("[data-native-clip]")
    wait_for(lambda: windows(s).get("clip") is True, "the clip window back", timeout=20)
    s.press("[data-native-clip]")
    s.until_hub("native.tools", lambda v: isinstance(v, dict) and not v.get("clipEnabled"),
                "the clip box off by its button with the window open")
    wait_for(lambda: windows(s).get("clip") is False, "the clip window closed", timeout=20)
    unpressed(s, "[data-native-clip]")
    print("3. Clip on with its window (%s), still on behind the closed window (%s), off by its "
          "button (%s)" % (on, closed, s.shot("clip-off.png")))


def rays(page, points):
    """The entity each window point's ray hits first (None for a miss), cast from the page all at
    once."""
    page.evaluate(
        "(function () { window.__visibilityRays = null;"
        " Promise.all(%s.map(function (p) {"
        "   return window.__QUOVIX_IPC__.invoke('native_spike_raycast', {x: p[0], y: p[1]})"
        "     .then(function (hit) { return hit && hit.entity !== undefined ? hit.entity : null; },"
        "           function () { return null; }); }))"
        " .then(function (all) { window.__visibilityRays = all; }); return true; })()" %
        json.dumps(points))
    return wait_for(lambda: page.evaluate("window.__visibilityRays"), "the rays' hits",
                    timeout=120)


def step_fit_selection(s):
    ok(s.top.call("native_spike_tool", {"action": "view_front"}), "native_spike_tool")
    navigation.settled_pose(s.top)
    s.select(SOUTH_WALL)
    s.press(FIT_SELECTION)
    time.sleep(0.5)
    pose = navigation.settled_pose(s.top)
    x0, y0, width, height = VIEWPORT
    # Rays over a grid: windows and openings stand in front of parts of the wall, so its ends
    # are the outermost hits over all rows.
    points = [(i, y0 + j) for j in range(8, height, 16) for i in range(0, width, 16)]
    entities = rays(s.top, [(x0 + i + 0.5, y + 0.5) for i, y in points])
    hits = [i for (i, _), entity in zip(points, entities) if entity == SOUTH_WALL]
    check(hits, "no ray hits the wall after Fit sel.")
    share = (max(hits) - min(hits) + 16) / width
    distance = sum((pose["eye"][i] - pose["target"][i]) ** 2 for i in range(3)) ** 0.5
    print("4. Fit sel. on #%d: the wall spans %.0f %% of the viewport's width, from %.1f m (%s)"
          % (SOUTH_WALL, share * 100, distance, s.shot("fit.png")))
    check(share >= FIT_SHARE, "the wall spans only %.2f of the viewport's width" % share)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    session = Session(args, work)
    try:
        step_show_all(session)
        step_section(session)
        step_clip(session)
        step_fit_selection(session)
        check(session.program.alive(), "the program ended")
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
