#!/usr/bin/env python3
"""The colour panel colours the sample house by IFC type in the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_colorize_smoke.py --program build/.../quovix-desktop \
        --work /tmp/colorize --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout:
1. The left rail's colour button opens the panel, not its stand-in (panel.png).
2. Apply by IFC type: the legend counts the four walls in their class's row, every row's count
   equals the ids the shared colour key gives that row's colour, and the viewport shows many more
   pixels of the wall row's hue than before (colored.png).
3. Clear empties the legend and the shared colour key (cleared.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).

With --property SET:NAME it is a benchmark instead: colour by that property on any model and
print `colorize_property_ms: N` (the click on Apply until the shared colour key holds colours).
"""

import colorsys
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, wait_for, hub_value)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, _page)
import native_tree_smoke as tree  # noqa: E402  (put_on_rail)

check = viewer.check
LEFT_URL = "quovix://localhost/index.html?panel=left"
STAND_IN_TEXT = "This view is not available in this version yet."
WALL_CLASS = "IFCWALLSTANDARDCASE"


def click(page, selector):
    clicked = page.evaluate(
        "(() => { const b = document.querySelector(%r); if (!b || b.disabled) return false;"
        " b.click(); return true; })()" % selector)
    check(clicked, "no usable %s" % selector)


def legend(page):
    return page.evaluate(
        "[...document.querySelectorAll('.colorize-row')].map(r => ({label: r.dataset.legendValue,"
        " count: Number(r.querySelector('[data-legend-count]').textContent),"
        " color: r.querySelector('input[type=color]').value}))") or []


def hue_pixels(png, rgb):
    """Viewport pixels of the hue of `rgb` (within 10 degrees, saturation above 0.3)."""
    x, y, w, h = keys.VIEWPORT
    _, ox, oy = viewer.viewer_window()
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, ox + x, oy + y),
                           "+repage", "-depth", "8", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr))
    want = colorsys.rgb_to_hsv(*(c / 255 for c in rgb))[0]
    data = done.stdout
    n = 0
    for i in range(0, len(data) - 2, 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        hh, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
        if s > 0.3 and v > 0.15 and min(abs(hh - want), 1 - abs(hh - want)) < 10 / 360:
            n += 1
    return n


def set_field(page, selector, value, event):
    done = page.evaluate(
        "(() => { const e = document.querySelector(%r); if (!e) return false; e.value = %r;"
        " e.dispatchEvent(new Event(%r, {bubbles: true})); return true; })()"
        % (selector, value, event))
    check(done, "no %s" % selector)


def applied_ms(page):
    """Clicks Apply; the milliseconds until the shared colour key holds colours."""
    start = time.monotonic()
    click(page, "[data-color-apply]")
    keys.wait_for(lambda: keys.hub_value(page, "colors.colorize"), "the shared colours",
                  timeout=120)
    return (time.monotonic() - start) * 1000


def bench_property(page, spec):
    pset, _, name = spec.rpartition(":")
    set_field(page, "[data-color-source]", "property", "change")
    keys.wait_for(lambda: page.evaluate("!!document.querySelector('[data-color-property]')"),
                  "the property fields")
    set_field(page, "[data-color-pset]", pset, "input")
    set_field(page, "[data-color-property]", name, "input")
    ms = applied_ms(page)
    rows = keys.wait_for(lambda: legend(page) or None, "the legend", timeout=60)
    print("legend: %r" % [(r["label"], r["count"]) for r in rows][:8])
    print("colorize_property_ms: %.0f" % ms)


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "colorize"))
    model = os.path.abspath(args.model)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None},
                             args=(model,))
    left = None
    try:
        keys.app_layout_started(program)
        keys.wait_for(viewer.viewer_window, "the viewer window", timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        left = keys.wait_for(lambda: viewer._page(program, LEFT_URL), "the left page")
        before = keys.shot(work, "before.png")

        # 1. The rail opens the panel, once it is put there.
        tree.put_on_rail(left, "color")
        click(left, '[data-panel-id="color"]')
        keys.wait_for(lambda: left.evaluate(
            "(() => { const b = document.querySelector('[data-color-apply]');"
            " return !!b && !b.disabled; })()"), "the colour panel's Apply", timeout=60)
        text = left.evaluate("document.body.innerText") or ""
        check(STAND_IN_TEXT not in text, "the colour panel shows its stand-in")
        keys.shot(work, "panel.png")
        if args.property:
            bench_property(left, args.property)
            return

        # 2. Apply by IFC type.
        print("colorize_ifc_type_ms: %.0f" % applied_ms(left))
        rows = keys.wait_for(lambda: legend(left) or None, "the legend", timeout=60)
        by_label = {r["label"].upper(): r for r in rows}
        check(WALL_CLASS in by_label, "no wall row in %r" % rows)
        check(by_label[WALL_CLASS]["count"] == 4, "walls counted %r" % by_label[WALL_CLASS])
        groups = keys.wait_for(lambda: keys.hub_value(left, "colors.colorize"),
                               "the shared colours")
        per_colour = {g[0]: len(g[1]) for g in groups}
        for r in rows:
            rgb = int(r["color"][1:], 16)
            check(per_colour.get(rgb) == r["count"],
                  "row %r: the hub colours %s elements" % (r, per_colour.get(rgb)))
        wall_rgb = tuple(int(by_label[WALL_CLASS]["color"][i:i + 2], 16) for i in (1, 3, 5))
        colored = keys.shot(work, "colored.png")
        n_before, n_after = hue_pixels(before, wall_rgb), hue_pixels(colored, wall_rgb)
        print("legend: %r" % [(r["label"], r["count"], r["color"]) for r in rows])
        print("wall hue pixels: %d before, %d after" % (n_before, n_after))
        check(n_after > n_before + 500, "the walls do not take their row's hue")

        # 3. Clear.
        click(left, "[data-clear-colors]")
        keys.wait_for(lambda: keys.hub_value(left, "colors.colorize") is None,
                      "the shared colours cleared")
        check(legend(left) == [], "the legend stays after Clear")
        keys.shot(work, "cleared.png")
        check(program.alive(), "the program ended")
    finally:
        if left is not None:
            left.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke, (("--property", ""),)))
