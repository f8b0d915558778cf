#!/usr/bin/env python3
"""The IDS Validation panel checks the house against two specifications in a real window.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_ids_smoke.py --program build/.../quovix-desktop --work /tmp/ids \
        --models ../shared/ifc/real-models

On lavapipe, with IfcOpenHouse_IFC4.ifc and a fixture IDS of "Walls are named"
(IFCWALLSTANDARDCASE, Name required) and "Doors are named" (IFCDOOR, Name required):
1. The right rail's "ids" panel loads the fixture; its audit reads "IDS file is valid".
2. "Validate" gives 5 checked, 4 passed, 1 failed, pass rate 80; the walls pass 4/4 and the
   door #2441 fails with "Attribute Name is missing".
3. The hub's ids.verdicts, which the left page reads too, holds the same verdicts, and
   colors.ids colours the walls green and the door red; in the renderer's frame the door's
   projected centre is red and the walls are green (ids-colours.png; the window: validated.png).
4. "Export BCF" saves one topic "IfcDoor: #2441" selecting the door's GlobalId, coloured
   FFFF3333.
5. A file of random bytes shows the parse failure and the previous report stays.
Without the models or a Vulkan driver the smoke is skipped (exit status 77).
"""

import glob
import json
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_bcf_archive_smoke as archive  # noqa: E402  (project, element_box, screenshot)
import native_saved_views_smoke as saved  # noqa: E402  (camera)
import native_tree_smoke as tree  # noqa: E402  (start_on, page_of, open_panel, click_js, hub)
import native_viewer_smoke as viewer  # noqa: E402  (check, capture, wait_for)

check = viewer.check
wait_for = viewer.wait_for
HOUSE = "IfcOpenHouse_IFC4.ifc"
DOOR, DOOR_GUID = 2441, "0Tif_$wI1FwAwq$OJt24I8"
COLOURS_SHOT = "ids-colours.png"

FIXTURE = """<?xml version="1.0" encoding="UTF-8"?>
<ids xmlns="http://standards.buildingsmart.org/IDS"
     xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
     xsi:schemaLocation="http://standards.buildingsmart.org/IDS http://standards.buildingsmart.org/IDS/1.0/ids.xsd">
  <info><title>House naming</title></info>
  <specifications>
    <specification name="Walls are named" ifcVersion="IFC4">
      <applicability minOccurs="1" maxOccurs="unbounded">
        <entity><name><simpleValue>IFCWALLSTANDARDCASE</simpleValue></name></entity>
      </applicability>
      <requirements>
        <attribute cardinality="required"><name><simpleValue>Name</simpleValue></name></attribute>
      </requirements>
    </specification>
    <specification name="Doors are named" ifcVersion="IFC4">
      <applicability minOccurs="1" maxOccurs="unbounded">
        <entity><name><simpleValue>IFCDOOR</simpleValue></name></entity>
      </applicability>
      <requirements>
        <attribute cardinality="required"><name><simpleValue>Name</simpleValue></name></attribute>
      </requirements>
    </specification>
  </specifications>
</ids>
"""

# Hands the panel's file input a file, as choosing one in the dialog does.
LOAD = """(function (name, text) {
  var input = document.querySelector('.ids-load input[type=file]');
  if (!input) return false;
  var dt = new DataTransfer();
  dt.items.add(new File([text], name, {type: 'application/xml'}));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
})(%s, %s)"""

TEXT = "(document.querySelector(%s) || {}).textContent || ''"

RESULTS = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.ids-spec'), function (s) {
    return {head: s.querySelector('.ids-spec-head').textContent,
            rows: Array.prototype.map.call(s.querySelectorAll('.ids-entity'), function (e) {
              return [Number(e.getAttribute('data-global-id')), e.textContent]; })};
  });
})()"""


def text(page, selector):
    return page.evaluate(TEXT % json.dumps(selector))


def load(page, name, content):
    check(page.evaluate(LOAD % (json.dumps(name), json.dumps(content))), "no IDS file input")


def reddish(rgb):
    r, g, b = rgb
    return r > g + 60 and r > b + 60


def greenish(rgb):
    r, g, b = rgb
    return g > r + 40 and g > b + 20


def check_viewport_colours(right, work):
    """The renderer's frame shows the door red around its projected centre and green walls."""
    pose = saved.camera(right)
    box = archive.element_box(right, DOOR)
    centre = [(a + b) / 2.0 for a, b in zip(box["min"], box["max"])]
    where = {}

    def coloured():
        path, w, h, data = archive.screenshot(right, work, COLOURS_SHOT)
        # The frame's own size: the pose's viewport can still be the one before the panel opened.
        cx, cy = archive.project(dict(pose, viewport={"width": w, "height": h}), centre)
        where.update(cx=cx, cy=cy)
        near = [(int(cx) + dx, int(cy) + dy) for dx in range(-6, 7) for dy in range(-6, 7)]
        red = sum(1 for x, y in near if 0 <= x < w and 0 <= y < h and
                  reddish(data[(y * w + x) * 3:(y * w + x) * 3 + 3]))
        green = sum(1 for i in range(0, len(data), 3) if greenish(data[i:i + 3]))
        return (path, red, green) if red >= 40 and green >= 2000 else None
    path, red, green = wait_for(coloured, "the door red and the walls green in the viewport",
                                timeout=60)
    print("viewport: %d of 169 pixels around the door's centre (%.0f, %.0f) red, %d green "
          "pixels, %s" % (red, where["cx"], where["cy"], green, path))


def run(args):
    work = viewer.fresh_work(args.work)
    saves = os.path.join(work, "saves")
    os.makedirs(saves, exist_ok=True)
    env = {"QUOVIX_SAVE_TEST_DIR": saves, "QUOVIX_NATIVE_SAVE_TEST": "1"}
    # The viewport shot's path rides on the command line after the model: a path-taking command
    # may write only where the user named a path.
    program, _, left = tree.start_on(args.program, work, os.path.join(args.models, HOUSE),
                                     args=(os.path.join(work, COLOURS_SHOT),), env=env)
    pages = [left]
    try:
        right = wait_for(lambda: tree.page_of(program, "right"), "the right page")
        pages.append(right)
        wait_for(lambda: right.evaluate("!!document.querySelector('[data-panel-id=properties]')"),
                 "the right rail")
        tree.open_panel(right, "ids")
        wait_for(lambda: right.evaluate("!!document.querySelector('.ids-panel')"), "the IDS panel")
        load(right, "house.ids", FIXTURE)
        wait_for(lambda: text(right, ".ids-audit-head") == "IDS file is valid", "the audit")
        wait_for(lambda: right.evaluate(
            "(function () { var b = document.querySelector('.ids-validate');"
            " return !!b && !b.disabled; })()"), "Validate enabled")
        tree.click_js(right, ".ids-validate")
        wait_for(lambda: text(right, ".ids-summary") or text(right, ".ids-run-error") or None,
                 "the run to end", timeout=120)
        check(not text(right, ".ids-run-error"), "the run failed: %r" % text(right, ".ids-run-error"))
        summary = text(right, ".ids-summary")
        check(summary == "5 checked, 4 passed, 1 failed, pass rate 80", "the summary is %r" % summary)
        results = right.evaluate(RESULTS)
        heads = [r["head"] for r in results]
        check(heads == ["fail Doors are named 0 of 1 passed", "pass Walls are named 4 of 4 passed"],
              "the specifications read %r" % heads)
        doors = results[0]["rows"]
        check(len(doors) == 1 and doors[0][1].endswith("Attribute Name is missing"),
              "the door row reads %r" % doors)
        door_global = doors[0][0]
        print("validated: %s" % summary)

        verdicts = wait_for(lambda: tree.hub(left, "ids.verdicts"), "ids.verdicts on the left page")
        by_name = {s["name"]: s for s in verdicts["specs"]}
        check(by_name["Doors are named"]["failed"] == [door_global], "door verdicts %r" % by_name)
        check(len(by_name["Walls are named"]["passed"]) == 4 and not by_name["Walls are named"]["failed"],
              "wall verdicts %r" % by_name["Walls are named"])
        colors = tree.hub(left, "colors.ids") or []
        red = [ids for rgba, ids in colors if rgba and door_global in ids]
        check(red, "the door has no IDS colour: %r" % (colors,))
        check_viewport_colours(right, work)
        # The window as the user sees it, once the renderer has drawn the coloured model.
        print("window: %s" % viewer.capture(work, "validated.png"))

        tree.click_js(right, ".ids-export-bcf")
        archive = wait_for(lambda: (glob.glob(os.path.join(saves, "ids-report-*.bcfzip")) or [None])[0],
                           "the BCF export", timeout=60)
        with zipfile.ZipFile(archive) as z:
            markups = [n for n in z.namelist() if n.endswith("markup.bcf")]
            check(len(markups) == 1, "the archive holds %r" % z.namelist())
            markup = z.read(markups[0]).decode("utf-8")
            visinfo = z.read(markups[0].replace("markup.bcf", "viewpoint.bcfv")).decode("utf-8")
        check("<Title>IfcDoor: #%d</Title>" % DOOR in markup, "the topic is %r" % markup[:400])
        check('IfcGuid="%s"' % DOOR_GUID in visinfo and 'Color="FFFF3333"' in visinfo,
              "the viewpoint is %r" % visinfo[:600])
        print("bcf: %s, camera %s" % (os.path.basename(archive),
                                      "framed" if "<PerspectiveCamera>" in visinfo else "none"))

        load(right, "noise.ids", "\u0007\u0013 random bytes, not xml \u00ff")
        error = wait_for(lambda: text(right, ".ids-load-error") or None, "the load error")
        check(error.startswith("Failed to parse IDS XML") or error.startswith("Invalid XML format"),
              "the load error reads %r" % error)
        check(text(right, ".ids-summary") == summary, "the previous report did not stay")
        print("noise: %s, %s" % (error, viewer.capture(work, "noise.png")))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run, [HOUSE]))
