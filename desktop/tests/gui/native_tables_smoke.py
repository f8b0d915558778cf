#!/usr/bin/env python3
"""The tables panel and window on the sample house in the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_tables_smoke.py --program build/.../quovix-desktop \
        --work /tmp/tables --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout:
1. The right rail's tables button opens the panel, not its stand-in; scoped to the wall class
   with Name and Count columns and a pie of count by name, Apply shows the four walls
   (panel.png).
2. The panel's expand button opens the tables window, which shows the same table: four result
   rows, the walls' names, and a pie of four arcs (window.png).
3. Its exports read back: the CSV (byte-order mark) and the workbook (openpyxl, where Debian's
   is installed) hold the same four rows, the chart's SVG has its white background and style,
   and its PNG is twice the SVG's size.
4. Colouring by the chart writes the shared colour key with one colour per wall, each its
   slice's colour, and once the window is closed the two walls in view show those hues
   (colored.png against panel.png).
5. Grouped by Name and then Count from the grouping row, the panel shows four groups; of two
   saved tables, one is renamed: an empty or taken name is refused with its message, a new one
   kept (grouping.png, grouped.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import csv
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, wait_for, hub_value)
import native_colorize_smoke as colorize  # noqa: E402  (click, set_field, hue_pixels)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, _page)
import native_tree_smoke as tree  # noqa: E402  (put_on_rail)

check = viewer.check
RIGHT_URL = "quovix://localhost/index.html?panel=right"
TABLES_URL = "quovix://localhost/index.html?panel=tables"
STAND_IN_TEXT = "This view is not available in this version yet."
WALLS = 4
CHART = "chart-Name-Count"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


def saved(saves, name):
    """The saved file's path once it is complete (no temporary file of it is left)."""
    path = os.path.join(saves, name)
    keys.wait_for(lambda: os.path.isfile(path) and os.path.getsize(path) > 0
                  and not [n for n in os.listdir(saves) if n != name and n.startswith(name)],
                  "the saved %s" % name, timeout=60)
    return path


def check_exports(window, saves):
    """CSV, Excel, SVG and PNG of the window's table and chart, read back."""
    for kind in ("csv", "xlsx", "svg", "png"):
        colorize.click(window, '[data-tables-export="%s"]' % kind)
        saved(saves, {"csv": "table.csv", "xlsx": "table.xlsx", "svg": CHART + ".svg",
                      "png": CHART + ".png"}[kind])
    with open(os.path.join(saves, "table.csv"), "rb") as f:
        raw = f.read()
    check(raw.startswith(b"\xef\xbb\xbf"), "the CSV has no byte-order mark")
    rows = list(csv.reader(raw.decode("utf-8-sig").splitlines()))
    check(rows[0] == ["Name", "Count"] and len(rows) == WALLS + 1, "CSV rows %r" % rows)
    check(sorted(r[0] for r in rows[1:]) == ["East wall", "North wall", "South wall",
                                              "West wall"], "CSV names %r" % rows)
    have_openpyxl = subprocess.run([PYTHON, "-c", "import openpyxl"]).returncode == 0
    if have_openpyxl:
        read = subprocess.run(
            [PYTHON, "-c", "import json, sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1])"
             ".active; print(json.dumps([[c.value for c in r] for r in ws.iter_rows()]))",
             os.path.join(saves, "table.xlsx")], capture_output=True, text=True)
        check(read.returncode == 0, "openpyxl: %s" % read.stderr)
        matrix = __import__("json").loads(read.stdout)
        check(matrix == [[r[0], int(r[1])] if i else r for i, r in enumerate(rows)],
              "the workbook %r differs from the CSV %r" % (matrix, rows))
    with open(os.path.join(saves, CHART + ".svg"), encoding="utf-8") as f:
        svg = f.read()
    size = re.search(r'<svg[^>]*\swidth="(\d+)"[^>]*\sheight="(\d+)"', svg)
    check(size is not None, "the SVG has no size")
    width, height = int(size.group(1)), int(size.group(2))
    check('fill="#ffffff"' in svg and "font-family:Inter,system-ui,sans-serif" in svg,
          "the SVG lacks its background or style")
    with open(os.path.join(saves, CHART + ".png"), "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "the PNG is no PNG")
    png_w, png_h = struct.unpack(">II", head[16:24])
    print("exports: csv %d rows, svg %dx%d, png %dx%d, xlsx %s"
          % (len(rows), width, height, png_w, png_h, "read" if have_openpyxl else "unread"))
    check((png_w, png_h) == (2 * width, 2 * height), "the PNG is not twice the SVG")


def choose(page, selector, label):
    """Picks the option of the select `selector` whose text is `label`."""
    done = page.evaluate(
        "(() => { const s = document.querySelector(%r); if (!s) return false;"
        " const o = [...s.options].find(o => o.textContent === %r); if (!o) return false;"
        " s.value = o.value; s.dispatchEvent(new Event('change', {bubbles: true}));"
        " return true; })()" % (selector, label))
    check(done, "no option %r in %s" % (label, selector))


def present(page, selector):
    return page.evaluate("!!document.querySelector(%r)" % selector)


def result(page):
    return page.evaluate(
        "(() => { const r = document.querySelector('[data-tables-window]');"
        " return r ? Object.assign({}, r.dataset, {text: r.innerText}) : null; })()")


def arcs(page):
    return page.evaluate(
        "[...document.querySelectorAll('path.tbl-arc')].map(p => ({fill: p.getAttribute('fill'),"
        " d: p.getAttribute('d')}))") or []


def configure(right):
    colorize.set_field(right, "[data-tables-scope]", "type", "change")
    keys.wait_for(lambda: present(right, "[data-tables-classes]"), "the class field")
    colorize.set_field(right, "[data-tables-classes]", "IfcWallStandardCase", "change")
    choose(right, "[data-tables-attr]", "Name")
    colorize.click(right, "[data-tables-add-attr]")
    colorize.click(right, "[data-tables-add-count]")
    keys.wait_for(lambda: right.evaluate(
        "document.querySelectorAll('[data-tables-column]').length === 2"), "the two columns")
    choose(right, "[data-chart-category]", "Name")
    choose(right, "[data-chart-value]", "Count")
    colorize.click(right, '[data-chart-type="pie"]')
    colorize.click(right, "[data-tables-apply]")


def text_of(page, selector):
    return page.evaluate(
        "(() => { const e = document.querySelector(%r); return e ? e.textContent : null; })()"
        % selector)


def group_and_rename(right, work):
    """Groups the walls by Name, then Count, from the grouping row; saves the table twice and
    renames one: an empty or taken name is refused with its message, a new one is kept."""
    choose(right, "[data-tables-group-add]", "Name")
    choose(right, "[data-tables-group-add]", "Count")
    keys.wait_for(lambda: right.evaluate(
        "document.querySelectorAll('[data-tables-group-column]').length === 2"),
        "two grouping columns")
    choose(right, "[data-tables-layout]", "Grouped")
    colorize.click(right, "[data-tables-apply]")
    keys.wait_for(lambda: (result(right) or {}).get("resultGroups") == str(WALLS),
                  "four groups of name and count", timeout=60)
    print("grouped: %r" % text_of(right, ".tbl-result-count"))
    right.evaluate("document.querySelector('.tbl-group-by').scrollIntoView()")
    keys.shot(work, "grouping.png")
    for name in ("Walls", "Slabs"):
        colorize.set_field(right, ".tables-preset-name", name, "input")
        colorize.click(right, "[data-tables-save]")
        keys.wait_for(lambda: present(right, '[data-tables-preset="%s"]' % name),
                      "the saved table %s" % name)
    item = '[data-tables-preset="Walls"]'
    colorize.click(right, item + " [data-tables-rename]")
    keys.wait_for(lambda: present(right, item + " .tables-preset-rename"), "the rename box")
    for attempt, message in (("", "Enter a name for the table."),
                             ("slabs", 'A saved table named "slabs" already exists.')):
        colorize.set_field(right, item + " .tables-preset-rename", attempt, "input")
        colorize.click(right, item + " [data-tables-rename-confirm]")
        keys.wait_for(lambda: text_of(right, ".tables-message") == message,
                      "the message %r" % message)
    colorize.set_field(right, item + " .tables-preset-rename", "Walls by name", "input")
    colorize.click(right, item + " [data-tables-rename-confirm]")
    keys.wait_for(lambda: present(right, '[data-tables-preset="Walls by name"]'),
                  "the renamed table")
    check(not present(right, ".tables-preset-rename"), "the rename box stays open")
    # Left open with a refused name, for the shot to show the message beside the box.
    colorize.click(right, '[data-tables-preset="Slabs"] [data-tables-rename]')
    colorize.set_field(right, '[data-tables-preset="Slabs"] .tables-preset-rename',
                       "walls by name", "input")
    colorize.click(right, '[data-tables-preset="Slabs"] [data-tables-rename-confirm]')
    keys.wait_for(lambda: text_of(right, ".tables-message")
                  == 'A saved table named "walls by name" already exists.', "the refusal")
    right.evaluate("document.querySelector('.tables-presets').scrollIntoView()")


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "tables"))
    model = os.path.abspath(args.model)
    saves = os.path.join(work, "saves")
    os.makedirs(saves)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None,
                                  "QUOVIX_NATIVE_SAVE_TEST": "1",
                                  "QUOVIX_SAVE_TEST_DIR": saves},
                             args=(model,))
    right = None
    window = None
    try:
        keys.app_layout_started(program)
        keys.wait_for(viewer.viewer_window, "the viewer window", timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        right = keys.wait_for(lambda: viewer._page(program, RIGHT_URL), "the right page")

        # 1. The rail opens the panel, once it is put there; the wall table has four rows.
        tree.put_on_rail(right, "tables")
        colorize.click(right, '[data-panel-id="tables"]')
        keys.wait_for(lambda: present(right, "[data-tables-apply]"), "the tables panel",
                      timeout=60)
        text = right.evaluate("document.body.innerText") or ""
        check(STAND_IN_TEXT not in text, "the tables panel shows its stand-in")
        configure(right)
        keys.wait_for(lambda: (result(right) or {}).get("resultRows") == str(WALLS),
                      "four walls in the panel", timeout=60)
        count = right.evaluate("document.querySelector('.tbl-result-count').textContent")
        print("panel result count: %r" % count)
        # The panel and its pie are in both shots: what changes in between is the walls.
        before = keys.shot(work, "panel.png")

        # 2. The window shows the same table and the pie.
        colorize.click(right, ".tbl-expand")
        window = keys.wait_for(lambda: viewer._page(program, TABLES_URL), "the tables window",
                               timeout=60)
        shown = keys.wait_for(
            lambda: (lambda r: r if r and r.get("resultRows") == str(WALLS) else None)(
                result(window)), "four walls in the window", timeout=60)
        print("window result: %r" % {k: v for k, v in shown.items() if k != "text"})
        check(shown.get("resultColumns") == "2", "window columns %r" % shown)
        check("wall" in shown.get("text", "").lower(), "no wall names in %r" % shown)
        slices = keys.wait_for(lambda: (lambda a: a if len(a) == WALLS else None)(arcs(window)),
                               "four arcs")
        check(all("A" in (s["d"] or "") for s in slices), "arcs without arc commands: %r" % slices)
        fills = [s["fill"] for s in slices]
        check(len(set(fills)) == WALLS, "slices share colours: %r" % fills)
        keys.shot(work, "window.png")
        check_exports(window, saves)

        # 3. Colour the model by the chart.
        colorize.click(window, "[data-colorize-chart]")
        groups = keys.wait_for(lambda: keys.hub_value(window, "colors.colorize"),
                               "the shared colours")
        per_colour = {g[0]: len(g[1]) for g in groups}
        print("chart colours: %r" % {("#%06x" % k): n for k, n in per_colour.items()})
        check(sorted(per_colour.values()) == [1] * WALLS, "colours per wall %r" % per_colour)
        check({"#%06x" % k for k in per_colour} == set(fills),
              "hub colours %r are not the slices' %r" % (per_colour, fills))
        keys.ok(window.call("native_surface_close"), "native_surface_close")
        window.close()
        window = None
        colored = keys.shot(work, "colored.png")
        gained = 0
        for fill in fills:
            rgb = tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))
            n_before = colorize.hue_pixels(before, rgb)
            n_after = colorize.hue_pixels(colored, rgb)
            print("hue %s pixels: %d before, %d after" % (fill, n_before, n_after))
            gained += n_after > n_before + 500
        # The default view shows two of the four walls.
        check(gained >= 2, "the walls do not take their slices' colours")

        # 4. Grouped by two columns from the panel, and a saved table renamed.
        group_and_rename(right, work)
        keys.shot(work, "grouped.png")
        check(program.alive(), "the program ended")
    finally:
        if window is not None:
            window.close()
        if right is not None:
            right.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
