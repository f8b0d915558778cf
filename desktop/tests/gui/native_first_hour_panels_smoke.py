#!/usr/bin/env python3
"""The side panels a coordinator reads first, in the desktop's web views around the native
viewport.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_first_hour_panels_smoke.py --program build/.../quovix-desktop \
            --work /tmp/first-hour-panels --models ../shared/ifc/real-models

With QUOVIX_NATIVE_RENDERER=1 on lavapipe, the program started on "ISSUE_021_Mini Project.ifc":
1. Both rails: every button holds an icon (an svg at least 12 px square), no letter, and a
   tooltip; no two share an icon (rails.png).
2. The tree at the left panel's width: a row's name is cut only when its class and elevation
   have given up their room, a class or elevation shows whole or not at all, and every row's
   buttons (shown as on a hovered row) lie inside the panel (tree.png).
3. Plate #80 chosen from the tree's search: the type's name "PLAAT" on one line with the link
   to the type below it, and the Tekla set's Height "0.1 m", Width "0.01 m" and Weight "0.4 kg"
   (properties.png).
Without a Vulkan driver or the sample model the smoke is skipped (exit status 77).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import native_tree_smoke as tree  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

check = eula_smoke.check
wait_for = tree.wait_for
MINI = "ISSUE_021_Mini Project.ifc"
PLATE = 80
VALUES = [("Tekla Quantity", "Height", "0.1 m"), ("Tekla Quantity", "Width", "0.01 m"),
          ("Tekla Quantity", "Weight", "0.4 kg")]

RAIL = """(function () {
  return Array.prototype.map.call(document.querySelectorAll('.native-rail-button'), function (b) {
    var svg = b.querySelector('svg'), r = svg ? svg.getBoundingClientRect() : null;
    return {id: b.getAttribute('data-panel-id'), title: b.title, text: b.textContent.trim(),
            icon: svg ? svg.innerHTML : null, w: r ? r.width : 0, h: r ? r.height : 0};
  });
})()"""

# Each tree row with its buttons shown, as a hovered row has them (a style shows them all at
# once, since the window's pointer is not on the panel): how much of its name is cut, what its
# class and elevation show of themselves, and where its buttons lie against the panel's inside.
TREE = """(function () {
  var style = document.createElement('style');
  style.textContent = '.tree-row .tree-row-buttons { display: inline-flex; }';
  document.head.appendChild(style);
  var scroll = document.querySelector('.tree-scroll');
  var area = scroll.getBoundingClientRect();
  var inside = {left: area.left, right: area.left + scroll.clientWidth};
  var rows = Array.prototype.map.call(document.querySelectorAll('.tree-row'), function (row) {
    var label = row.querySelector('.tree-label');
    var meta = row.querySelector('.tree-meta');
    var m = meta ? meta.getBoundingClientRect() : null;
    function part(sel) {
      var e = row.querySelector(sel);
      if (!e) return null;
      var r = e.getBoundingClientRect();
      var seen = r.top < m.bottom - 1 ? Math.min(r.right, m.right) - Math.max(r.left, m.left) : 0;
      return {shown: Math.max(0, seen), width: r.width};
    }
    var buttons = Array.prototype.map.call(row.querySelectorAll('.tree-row-button'),
      function (b) { var r = b.getBoundingClientRect(); return {left: r.left, right: r.right,
                                                             w: r.width}; })
      .filter(function (b) { return b.w > 0; });
    var rb = row.getBoundingClientRect();
    return {id: row.getAttribute('data-node-id'), name: label.textContent,
            cut: label.scrollWidth - label.clientWidth, cls: part('.tree-class'),
            elev: part('.tree-elev'), right: rb.right, buttons: buttons, inside: inside};
  });
  style.remove();
  return rows;
})()"""

TYPE_ROW = """(function () {
  var row = document.querySelector('.prop-row.prop-type');
  if (!row) return null;
  var value = row.querySelector('.prop-value'), link = row.querySelector('.prop-link-button');
  var range = document.createRange();
  range.selectNodeContents(value);
  var tops = {};
  Array.prototype.forEach.call(range.getClientRects(), function (r) {
    tops[Math.round(r.top)] = true; });
  return {text: value.textContent, lines: Object.keys(tops).length,
          below: !!link && link.getBoundingClientRect().top >= value.getBoundingClientRect().bottom - 1};
})()"""

VALUE = """(function (set, name) {
  var section = document.querySelector('[data-section=' + JSON.stringify('pset:' + set) + ']');
  var rows = section ? section.querySelectorAll('.prop-row') : [];
  for (var i = 0; i < rows.length; i++)
    if (rows[i].querySelector('.prop-key').textContent === name)
      return rows[i].querySelector('.prop-value').textContent;
  return null;
})(%s, %s)"""


def check_rails(left, right, work):
    for side, page in (("left", left), ("right", right)):
        buttons = wait_for(lambda: page.evaluate(RAIL) or None, "the %s rail's buttons" % side)
        bad = [b for b in buttons if not b["icon"] or b["w"] < 12 or b["h"] < 12 or
               not b["title"] or b["text"]]
        check(not bad, "%s rail buttons without an icon or tooltip: %r" % (side, bad))
        check(len({b["icon"] for b in buttons}) == len(buttons),
              "two %s rail buttons share an icon" % side)
        print("%s rail: %s" % (side, ", ".join("%s (%s)" % (b["id"], b["title"])
                                               for b in buttons)))
    print("rails: " + viewer.capture(work, "rails.png"))


def check_tree(left, work):
    rows = wait_for(lambda: (lambda r: r if len(r) >= 5 else None)(left.evaluate(TREE) or []),
                    "the Mini Project's rows in the tree", timeout=60)
    wrong = []
    for r in rows:
        shown = [p for p in (r["cls"], r["elev"]) if p]
        if r["cut"] > 0 and any(p["shown"] >= 1 for p in shown):
            wrong.append("%s: name cut while its class or elevation shows" % r["id"])
        if any(1 <= p["shown"] < p["width"] - 0.5 for p in shown):
            wrong.append("%s: class or elevation shown in part" % r["id"])
        inside = r["inside"]
        if r["right"] > inside["right"] + 0.5 or any(
                b["left"] < inside["left"] - 0.5 or b["right"] > inside["right"] + 0.5
                for b in r["buttons"]):
            wrong.append("%s: row or buttons beyond the panel %r" % (r["id"], r))
    check(not wrong, "tree rows: %s" % "; ".join(wrong))
    check(any(r["buttons"] for r in rows), "no tree row showed its buttons")
    print("tree: %d rows, names first, buttons inside: %s" % (len(rows), viewer.capture(
        work, "tree.png")))


def check_properties(left, right, work):
    def plate_shown():
        tree.select_by_search(left, "#%d" % PLATE)
        time.sleep(0.5)
        return right.evaluate(TYPE_ROW)
    row = wait_for(plate_shown, "plate #%d's type row" % PLATE, timeout=60)
    check(row["text"] == "PLAAT" and row["lines"] == 1 and row["below"],
          "the type row is %r, not PLAAT on one line with its link below" % row)
    for set_name, name, want in VALUES:
        got = wait_for(lambda: right.evaluate(VALUE % (json.dumps(set_name), json.dumps(name))),
                       "%s / %s" % (set_name, name), timeout=30)
        check(got == want, "%s / %s reads %r, not %r" % (set_name, name, got, want))
    # The search box gives the focus back, so the shot shows no focus ring in the tree.
    left.evaluate("document.activeElement && document.activeElement.blur(), true")
    time.sleep(0.5)
    print("type %r on one line; %s: %s" % (row["text"], ", ".join(
        "%s %s" % (n, w) for _, n, w in VALUES), viewer.capture(work, "properties.png")))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    model = os.path.join(os.path.abspath(args.models), MINI)
    program, _, left = tree.start_on(args.program, work, model)
    pages = [left]
    try:
        right = wait_for(lambda: tree.page_of(program, "right"), "the right page")
        pages.append(right)
        wait_for(lambda: left.evaluate("!!document.querySelector('[data-panel-id=tree]')"),
                 "the tree's rail button")
        tree.open_panel(left, "tree")
        tree.open_panel(right, "properties")
        check_rails(left, right, work)
        check_tree(left, work)
        check_properties(left, right, work)
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (MINI,)))
