#!/usr/bin/env python3
"""The front end in the panels around the native viewport, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_panels_smoke.py --program build/.../quovix-desktop --work /tmp/panels

With QUOVIX_NATIVE_RENDERER=1 and QUOVIX_NATIVE_TEST_START_THEME=dark, on lavapipe:
1. Panels closed: the five strip pages have their role's root classes ("app-shell native-panel
   native-panel-<role>") and sizes (top 1400 x 48, bottom 1400 x 32, left and right 44 x 820,
   tools 1312 x 44); the screen (closed.png) shows #14161A, each channel within 1, over the
   viewport (44, 92) 1312 x 776 and the pages around it.
2. The left page's `__quovixNativeSetPanel(true)` widens the left page to 404 and narrows the
   tools strip to 952; the column 44..403 of the screen (left-open.png) is no longer #14161A.
3. A click (xdotool) on the status strip's settings button shows the settings surface, 500 x 640,
   at (450, 130) of the window, over the backdrop page covering the window (settings.png);
   Escape closes both.
Then figures, printed as `name: value` lines: surface open to shown and panel toggle to layout
(p50 and p99 over repeated runs), 1,000 hub changes fanned out to six pages, RSS per web view.
Without a Vulkan driver the smoke is skipped (exit status 77, as native_viewer_smoke.py decides).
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
wait_for = viewer.wait_for

PAGE = "quovix://localhost/index.html?panel="
STRIPS = {  # role: (x, y, width, height) in the 1400 x 900 window, panels closed
    "top": (0, 0, 1400, 48),
    "bottom": (0, 868, 1400, 32),
    "left": (0, 48, 44, 820),
    "right": (1356, 48, 44, 820),
    "tools": (44, 48, 1312, 44),
}
SETTINGS = (450, 130, 500, 640)
SETTINGS_BUTTON = "[data-native-settings]"


def page_of(program, role, suffix=""):
    check(program.alive(), "the program ended")
    try:
        return mode_smoke.Page(program.port, PAGE + role + suffix)
    except Exception:  # not listed yet
        return None


def shown(page):
    """The page's size and visibility, once it has painted its root."""
    return page.evaluate(
        "(function () { var r = document.querySelector('.app-shell') ||"
        " document.body.firstElementChild;"
        " return {w: window.innerWidth, h: window.innerHeight,"
        " visible: document.visibilityState === 'visible',"
        " root: r ? String(r.className) : ''}; })()")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def check_closed_layout(program, pages, work, ox, oy):
    for role, (_, _, w, h) in STRIPS.items():
        state = wait_for(lambda: (lambda s: s if (s["w"], s["h"]) == (w, h) and
                                  "native-panel-" + role in s["root"] else None)(
                                      shown(pages[role])),
                         "the %s page at %d x %d with its root classes" % (role, w, h))
        classes = state["root"].split()
        check(all(c in classes for c in ("app-shell", "native-panel", "native-panel-" + role)),
              "the %s page's root has classes %r" % (role, state["root"]))
        print("%s: %d x %d, root %s" % (role, w, h, state["root"]))

    def closed_shown():
        shot = viewer.capture(work, "closed.png")
        if not viewer.viewport_is_dark(shot, ox + 44, oy + 92, 1312, 776, "the viewport"):
            return None
        for role, (x, y, w, h) in STRIPS.items():
            if not viewer.shows_a_page(shot, ox + x, oy + y, w, h, "the " + role + " page"):
                return None
        return shot
    shot = wait_for(closed_shown, "the viewport #14161A with the pages around it")
    print("viewport #14161A at (44, 92) 1312 x 776, the pages around it: " + shot)


def check_left_open(program, pages, work, ox, oy):
    pages["left"].evaluate("window.__quovixNativeSetPanel(true), true")
    wait_for(lambda: shown(pages["left"])["w"] == 404 and shown(pages["tools"])["w"] == 952,
             "the left page 404 wide and the tools strip 952", timeout=30)

    def follows():
        shot = viewer.capture(work, "left-open.png")
        return shot if (viewer.shows_a_page(shot, ox + 44, oy + 48, 360, 820, "the left panel")
                        and viewer.viewport_is_dark(shot, ox + 404, oy + 92, 952, 776, "the viewport")) \
            else None
    shot = wait_for(follows, "the column 44-403 to show the left panel", timeout=30)
    print("__quovixNativeSetPanel(true): left 404 wide, tools (404, 48) 952 x 44: " + shot)
    pages["left"].evaluate("window.__quovixNativeSetPanel(false), true")
    wait_for(lambda: shown(pages["left"])["w"] == 44, "the left page closed again", timeout=30)


def check_settings(program, pages, work, ox, oy):
    rect = wait_for(lambda: pages["bottom"].evaluate(
        "(function () { var b = document.querySelector(%s); if (!b) return null;"
        " var r = b.getBoundingClientRect(); return r.width > 0 ?"
        " {x: r.left + r.width / 2, y: r.top + r.height / 2} : null; })()"
        % json.dumps(SETTINGS_BUTTON)), "the status strip's settings button")
    bx, by = STRIPS["bottom"][0] + rect["x"], STRIPS["bottom"][1] + rect["y"]
    eula_smoke.xdotool("mousemove", str(int(ox + bx)), str(int(oy + by)), "click", "1")
    settings = wait_for(lambda: page_of(program, "settings", "&embedded=1"),
                        "the settings surface's page")
    x, y, w, h = SETTINGS
    wait_for(lambda: (lambda s: s["visible"] and (s["w"], s["h"]) == (w, h))(shown(settings)),
             "the settings surface shown at 500 x 640")
    wait_for(lambda: settings.evaluate(
        "!document.getElementById('__boot_splash') && !!document.querySelector('.settings-title')"),
        "the settings panel painted")
    backdrop = wait_for(lambda: page_of(program, "backdrop"), "the backdrop's page")
    wait_for(lambda: (lambda s: s["visible"] and (s["w"], s["h"]) == (1400, 900))(
        shown(backdrop)), "the backdrop over the whole window")

    def settings_on_screen():
        shot = viewer.capture(work, "settings.png")
        # The surface covers the viewport there; the viewport beside it still shows.
        return shot if (viewer.shows_a_page(shot, ox + x + 8, oy + y + 8, w - 16, h - 16,
                                            "the settings surface")) else None
    shot = wait_for(settings_on_screen, "the settings surface on the screen at (450, 130)")
    print("settings surface 500 x 640 at (450, 130) over the backdrop: " + shot)

    settings.evaluate("document.activeElement && document.activeElement.blur(), true")
    eula_smoke.xdotool("key", "Escape")
    wait_for(lambda: not shown(settings)["visible"] and not shown(backdrop)["visible"],
             "Escape to close the settings surface and the backdrop", timeout=30)
    print("Escape: settings and backdrop hidden")
    return settings, backdrop


def check_confirm(pages):
    """A question from the 48-pixel top strip (the load watchdog's) comes up as a window of its
    own, not cut off inside the strip; Escape answers it with no."""
    pages["top"].evaluate("window.__answer = null; setTimeout(function () {"
                          " window.__answer = window.confirm('Stop loading?'); }, 0); true")
    dialog = wait_for(lambda: eula_smoke.windows_named("Quovix"), "the question's window",
                      timeout=30)
    eula_smoke.xdotool("windowactivate", "--sync", dialog[0])
    eula_smoke.xdotool("key", "Escape")
    answer = wait_for(lambda: (lambda a: {"a": a} if a is not None else None)(
        pages["top"].evaluate("window.__answer")), "the answer to the question", timeout=30)
    check(answer["a"] is False, "the question was answered %r" % (answer["a"],))
    print("a question from the top strip: its own window, Escape answers no")


def figures(program, pages, settings):
    # Surface open to shown: the status strip asks, the settings page notes when it is shown.
    waits = []
    for _ in range(12):
        settings.evaluate(
            "window.__shownAt = 0; if (!window.__shownHook) { window.__shownHook = true;"
            " document.addEventListener('visibilitychange', function () {"
            " if (document.visibilityState === 'visible') window.__shownAt = Date.now(); }); }"
            " true")
        began = pages["bottom"].evaluate(
            "(function () { var t = Date.now();"
            " window.__QUOVIX_IPC__.invoke('renderer_settings_open', {}); return t; })()")
        at = wait_for(lambda: settings.evaluate("window.__shownAt || 0"), "the settings shown",
                      timeout=30)
        waits.append(at - began)
        pages["bottom"].evaluate("window.__QUOVIX_IPC__.invoke('native_surface_close_top'), true")
        wait_for(lambda: not shown(settings)["visible"], "the settings hidden", timeout=30)
    print("surface_open_to_shown_ms_p50: %d" % percentile(waits, 50))
    print("surface_open_to_shown_ms_p99: %d" % percentile(waits, 99))

    # Panel toggle to layout: the left page opens its side, the tools strip sees its new width.
    toggles = []
    for open_ in [True, False] * 6:
        pages["tools"].evaluate(
            "window.__resizedAt = 0; window.onresize = function () {"
            " window.__resizedAt = Date.now(); }; true")
        began = pages["left"].evaluate(
            "(function () { var t = Date.now(); window.__quovixNativeSetPanel(%s); return t; })()"
            % ("true" if open_ else "false"))
        at = wait_for(lambda: pages["tools"].evaluate("window.__resizedAt || 0"),
                      "the tools strip resized", timeout=30)
        toggles.append(at - began)
    print("panel_toggle_to_layout_ms_p50: %d" % percentile(toggles, 50))
    print("panel_toggle_to_layout_ms_p99: %d" % percentile(toggles, 99))

    # 1,000 hub changes fanned out to six pages: the five strips and the settings surface.
    six = [pages[r] for r in STRIPS] + [settings]
    for p in six:
        p.evaluate("window.__fan = {n: 0, last: 0}; window.__QUOVIX_IPC__.listen("
                   "'shared-state://changed', function (c) { var r = typeof c === 'string' ?"
                   " JSON.parse(c) : c; if (r && r.key === 'precise') { window.__fan.n++;"
                   " window.__fan.last = Date.now(); } }); true")
    began = pages["top"].evaluate(
        "(function () { var t = Date.now(); for (var i = 0; i < 1000; i++)"
        " window.__QUOVIX_IPC__.invoke('shared_state_set', {key: 'precise', value: i});"
        " return t; })()")
    lasts = []
    for p in six:
        fan = wait_for(lambda: (lambda f: f if f["n"] >= 1000 else None)(
            p.evaluate("window.__fan")), "1,000 changes in every page", timeout=120)
        lasts.append(fan["last"])
    print("hub_1000_changes_six_pages_ms: %d" % (max(lasts) - began))

    # RSS of the web processes, per web view of the window.
    web = subprocess.run(["ps", "-C", "WebKitWebProcess", "-o", "rss="], capture_output=True,
                         text=True).stdout.split()
    views = len(STRIPS) + 2  # the strips, the settings surface and the backdrop
    if web:
        print("webview_rss_mb_per_view: %.1f" % (sum(int(v) for v in web) / 1024 / views))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    program = viewer.Program(args.program, work, mode_smoke.free_port())
    try:
        wait_for(lambda: viewer.START_LINE in program.log_text() or not program.alive(),
                 "the start line in the log")
        check(program.alive(), "the program ended at start")
        _, ox, oy = wait_for(viewer.viewer_window, "the viewer window")
        pages = {role: wait_for(lambda: page_of(program, role), "the %s page" % role)
                 for role in STRIPS}
        check_closed_layout(program, pages, work, ox, oy)
        check_left_open(program, pages, work, ox, oy)
        settings, backdrop = check_settings(program, pages, work, ox, oy)
        check_confirm(pages)
        figures(program, pages, settings)
        for p in [*pages.values(), settings, backdrop]:
            p.close()
        check(program.alive(), "the program ended")
    finally:
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.main(run_smoke))
