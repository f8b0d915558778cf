#!/usr/bin/env python3
"""The clash panel on the real program, on a generated scene of two pipes through two walls.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_clash_smoke.py --program build/.../quovix-desktop --work /tmp/clash \
        --scenes tools/clash_scenes/clash_scenes.py

On lavapipe, the program started on the scene's IFC file (walls "wall 1" and "wall 2", pipe
segments "square pipe" and "round pipe", each pipe through both walls):
1. In the left rail's clash panel, sections "Pipes" (IfcPipeSegment) and "Walls" (IfcWall) are
   added and their pair set to "major"; "Run matrix" lists exactly the four pipe-wall clashes
   (listed.png).
2. A click on the first clash sets hub `clash.clip` (the crop box) and `clash.ghostExcept` (the
   two elements); the viewport changes and shows orange (side a) and cyan (side b) pixels
   (focused.png).
3. "Clear highlight" sets `clash.clip` back to none; the viewport shows no orange or cyan and is
   the full view again, differing from the focused one (cleared.png).
4. Focused again and seen from five times farther away, only the clash's piece of the scene is
   drawn (far-focused.png); cleared, the whole scene is, over twice the pixels (far-cleared.png).
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_tree_smoke as tree  # noqa: E402  (start_on, page_of, open_panel, click_js, hub)
import native_viewer_smoke as viewer  # noqa: E402  (check, capture, smoke_main)

check = viewer.check
wait_for = viewer.wait_for
SCENE = "pipes_through_walls"
EXPECTED = sorted(["square pipe / wall 1", "square pipe / wall 2",
                   "round pipe / wall 1", "round pipe / wall 2"])

# Sets a form field the way typing does, so the panel's input handlers see it.
FILL = """(function (sel, value) {
  var e = document.querySelector(sel);
  if (!e) return false;
  var proto = e.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, value);
  e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));
  return true;
})(%s, %s)"""

ROWS = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.clash-row'), function (r) {
    var names = Array.prototype.map.call(r.querySelectorAll('.clash-side'), function (s) {
      var m = /\\((.*)\\)$/.exec(s.textContent); return m ? m[1] : s.textContent;
    });
    return {id: r.getAttribute('data-clash-id'), severity: r.getAttribute('data-severity'),
            status: r.getAttribute('data-status'),
            names: names.sort().join(' / ')};
  });
})()"""

PAIR_SELECT = """(function () {
  var s = Array.prototype.filter.call(document.querySelectorAll('select.clash-pair-severity'),
    function (e) { var l = e.getAttribute('aria-label'); return l === 'Pipes × Walls' ||
                   l === 'Walls × Pipes'; });
  return s.length === 1 ? s[0].getAttribute('data-pair') : null;
})()"""


def expected_pairs(scenes):
    """The scene's expected clashes as (sorted GlobalId pair, status), from its JSON answers and
    the GlobalIds of its IFC file."""
    with open(os.path.join(scenes, SCENE + ".json")) as f:
        doc = json.load(f)
    with open(os.path.join(scenes, SCENE + ".ifc"), encoding="latin-1") as f:
        gids = dict((int(m.group(1)), m.group(2)) for m in
                    re.finditer(r"#(\d+)=IFC[A-Z]+\('([^']*)'", f.read()))
    ids = [gids[e["expressId"]] for e in doc["elements"]]
    status = ["hard", "clearance", "touch"]
    return sorted((" ".join(sorted([ids[x["a"]], ids[x["b"]]])), status[x["status"]])
                  for x in doc["expected"])


def listed_pairs(rows):
    """(sorted GlobalId pair, status) of each listed clash: its id ends in the two sides' model
    id and GlobalId."""
    out = []
    for r in rows:
        words = r["id"].split(" ")
        out.append((" ".join(sorted([words[2], words[4]])), r["status"]))
    return sorted(out)


def fill(page, selector, value):
    check(page.evaluate(FILL % (json.dumps(selector), json.dumps(value))),
          "no field at " + selector)


def add_section(left, name, selector):
    before = left.evaluate("document.querySelectorAll('.clash-section').length")
    fill(left, ".clash-section-name", name)
    fill(left, ".clash-section-source", "types")
    fill(left, ".clash-section-selector", selector)
    tree.click_js(left, ".clash-section-add")
    wait_for(lambda: left.evaluate("document.querySelectorAll('.clash-section').length")
             == before + 1, "section %s added" % name, timeout=30)


def raw_pixels(png, box):
    x, y, w, h = box
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr))
    return done.stdout


def coloured(png, box):
    """Pixels of `box` in the focus colours: orange (side a) and cyan (side b), lit or not."""
    data = raw_pixels(png, box)
    orange = cyan = 0
    for i in range(0, len(data) - 2, 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        if r > 120 and 0.3 * r < g < 0.75 * r and b < 0.3 * r:
            orange += 1
        elif b > 120 and g > 0.6 * b and r < 0.3 * b:
            cyan += 1
    return orange, cyan


def lit(png, box):
    """Pixels of `box` brighter than the dark viewport background: the drawn scene."""
    data = raw_pixels(png, box)
    return sum(1 for i in range(0, len(data) - 2, 3) if max(data[i], data[i + 1], data[i + 2]) > 90)


def viewport_box(left, right, origin):
    """The native viewport between the two side pages, in screen pixels."""
    lw = left.evaluate("window.innerWidth") or 0
    rw = (right.evaluate("window.innerWidth") if right else 0) or 0
    ox, oy = origin
    return (ox + lw + 8, oy + tree.RIGHT_TOP + 8, 1400 - lw - rw - 16, 900 - tree.RIGHT_TOP - 80)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    scenes = os.path.join(work, "scenes")
    subprocess.run([sys.executable, args.scenes, scenes], check=True, capture_output=True)
    model = os.path.join(scenes, SCENE + ".ifc")
    program, origin, left = tree.start_on(args.program, work, model)
    pages = [left]
    try:
        wait_for(lambda: left.evaluate("!!document.querySelector('[data-panel-id=tree]')"),
                 "the left rail")
        tree.open_panel(left, "clash")
        wait_for(lambda: left.evaluate("!!document.querySelector('.clash-section-form')"),
                 "the clash panel", timeout=60)
        add_section(left, "Pipes", "IfcPipeSegment")
        add_section(left, "Walls", "IfcWall")
        pair = wait_for(lambda: left.evaluate(PAIR_SELECT), "the Pipes × Walls cell", 30)
        fill(left, "select.clash-pair-severity[data-pair='%s']" % pair, "major")
        time.sleep(1)
        right = tree.page_of(program, "right")
        if right:
            pages.append(right)
        box = viewport_box(left, right, origin)
        time.sleep(2)
        full = viewer.capture(work, "before.png")

        tree.click_js(left, ".clash-run")
        def outcome():
            error = left.evaluate("(document.querySelector('.clash-error') || {}).textContent")
            check(not error, "the run failed: %s" % error)
            return (lambda r: r if len(r) >= 4 else None)(left.evaluate(ROWS))
        wait_for(outcome, "four clashes listed", timeout=120)
        time.sleep(1)
        listed = left.evaluate(ROWS)
        names = sorted(r["names"] for r in listed)
        check(names == EXPECTED, "the list holds %r, not %r" % (names, EXPECTED))
        check(all(r["severity"] == "major" for r in listed), "severities %r" % listed)
        want = expected_pairs(scenes)
        check(listed_pairs(listed) == want,
              "the listed GlobalIds and statuses %r are not the scene's %r" %
              (listed_pairs(listed), want))
        print("listed: %r, %s" % (names, viewer.capture(work, "listed.png")))

        tree.click_js(left, ".clash-row-focus")
        clip = wait_for(lambda: tree.hub(left, "clash.clip"), "hub clash.clip set", timeout=30)
        check(set(clip) == {"min", "max", "margin"}, "clash.clip is %r" % (clip,))
        ghost = tree.hub(left, "clash.ghostExcept")
        check(isinstance(ghost, list) and len(ghost) == 2, "clash.ghostExcept is %r" % (ghost,))
        time.sleep(3)
        focused = viewer.capture(work, "focused.png")
        orange, cyan = coloured(focused, box)
        print("focused: clip %r, %d orange and %d cyan pixels in %r, %s" %
              (clip, orange, cyan, box, focused))
        check(orange > 50 and cyan > 50, "focus shows %d orange and %d cyan pixels" %
              (orange, cyan))
        changed = tree.differing_pixels(full, focused, box)
        check(changed > 1000, "the cropped view differs from the full one in %d pixels" % changed)

        tree.click_js(left, ".clash-clear-focus")
        wait_for(lambda: tree.hub(left, "clash.clip") is None, "hub clash.clip cleared", 30)
        time.sleep(3)
        cleared = viewer.capture(work, "cleared.png")
        orange, cyan = coloured(cleared, box)
        check(orange < 20 and cyan < 20, "after clearing: %d orange, %d cyan" % (orange, cyan))
        back = tree.differing_pixels(full, cleared, box)
        away = tree.differing_pixels(focused, cleared, box)
        print("cleared: %d pixels off the full view, %d off the focused one, %s" %
              (back, away, cleared))
        check(away > back, "clearing did not bring the full view back (%d vs %d)" % (back, away))

        # From five times farther away the crop shows: only the clash's piece of the scene is
        # drawn while focused, the whole scene again once cleared.
        tree.click_js(left, ".clash-row-focus")
        wait_for(lambda: tree.hub(left, "clash.clip"), "hub clash.clip set again", timeout=30)
        time.sleep(2)
        reply = left.call("native_spike_camera_pose_get", {}, timeout=60)
        check("ok" in reply, "native_spike_camera_pose_get failed: %r" % (reply,))
        pose = reply["ok"]
        far = dict(pose, eye=[t + 5 * (e - t) for e, t in zip(pose["eye"], pose["target"])])
        reply = left.call("native_spike_camera_pose_set", {"pose": far}, timeout=60)
        check("ok" in reply, "native_spike_camera_pose_set failed: %r" % (reply,))
        time.sleep(3)
        cropped = lit(viewer.capture(work, "far-focused.png"), box)
        tree.click_js(left, ".clash-clear-focus")
        wait_for(lambda: tree.hub(left, "clash.clip") is None, "hub clash.clip cleared", 30)
        time.sleep(3)
        whole = lit(viewer.capture(work, "far-cleared.png"), box)
        print("from afar: %d scene pixels cropped, %d cleared" % (cropped, whole))
        check(whole > 2 * cropped, "the crop did not cut the scene (%d vs %d)" % (cropped, whole))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run_smoke, (("--scenes", {"required": True}),)))
