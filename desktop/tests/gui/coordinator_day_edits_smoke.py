#!/usr/bin/env python3
"""The second half of a BIM coordinator's day in the desktop program: edits with undo, exports
that other readers open, a laser scan beside the models, and the program driven from outside.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 coordinator_day_edits_smoke.py --program build/.../quovix-desktop \
        --cli build/.../quovix-cli --work /tmp/day-edits \
        --models ../shared/standards/bcf/testcases/IFCs --scan ../shared/pointclouds/las/simple.laz \
        --web web --mcp cli/tests/mcp

On lavapipe, in the application layout, the architect's and the engineer's models open, saves
going to a folder of the work folder (QUOVIX_NATIVE_SAVE_TEST=1), each step leaving a
screenshot:
5. Edits. In the properties panel's edit mode a wall's "Allplan Attributes" Object_name gets a
   new value and a door a new Name (wall-edited.png, door-edited.png; two edits in the history).
   Ctrl+Z in the viewport shows the door's old name again, Ctrl+Y the new one (undone.png,
   redone.png; redo leaves nothing selected, so the door is selected again to read it). A
   window brought into view by Fit selection, Delete asks ("Elements: N" on the confirmation
   surface, confirm.png) and Enter deletes it: the rays that found it find what lies behind
   (deleted.png). The export window (the top bar's Export) saves the edited model converted to
   IFC4; that file opened alone in the program is saved from it as IFC2X3: both files hold the wall's value and the door's name and
   no longer the window, read in the program's properties panel (reopened-ifc4.png,
   reopened-ifc2x3.png) and by npm web-ifc.
6. A GLB of the edited model: its nodes name the door and not the deleted window, and the
   Khronos glTF validator reports no error.
7. simple.laz added beside the models: all its 1,065 points load; the sample is an aerial
   survey in its own grid, far from the buildings, so it is selected and fitted to be seen
   (scan.png); a ray cast on a drawn point names the scan and a click there selects it
   (scan-picked.png). The scan checked against the models' surfaces within a metre: every point
   processed and the points take the deviation colours (scan-checked.png).
8. quovix-cli: `status` answers not running, `open` starts the program and opens the
   architect's model, `status` then names the running program, `screenshot --out` writes a PNG
   with the model drawn (cli-shot.png). The MCP SDK's client over `quovix-cli mcp` lists the
   tools, selects the doors and reads them back with get_selection, reads the camera and sets a
   pose turned a quarter round its target: get_camera gives it back and the screenshot tool's
   pictures before and after differ (mcp-before.png, mcp-after.png).
Each step prints its time. Without a Vulkan driver or the models the smoke is skipped (77).
"""

import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, press, hub_value, shot)
import native_edit_delete_smoke as deleting  # noqa: E402  (open_properties, RIGHT_URL)
import native_navigation_smoke as navigation  # noqa: E402  (ok, xdotool)
import native_open_smoke as opened  # noqa: E402  (pixels, shares)
import native_points_smoke as points  # noqa: E402  (viewport_pixels, unlike_corner, pick_pixel)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, wait_for, capture)

check = viewer.check
ok = navigation.ok
SmokeFailure = viewer.SmokeFailure
SKIP = 77

ARCHITECTURAL, MEP = "Architectural.ifc", "MEP.ifc"
# Elements of the architect's model, by GlobalId as the file writes them (ids may move when a
# file is converted; GlobalIds do not).
WALL = ("1E8YkwPMfB$h99jtn_uAjI", 7493)
DOOR = ("2ABTOtP4HAZgIuV7LUYbfs", 10609)
WINDOW = ("3fk360iVDEdvsphxoNSy5M", 11885)
WALL_SET, WALL_PROPERTY = "Allplan Attributes", "Object_name"
WALL_BEFORE, WALL_AFTER = "Mehrsch-Wand", "Coordinated cavity wall"
DOOR_BEFORE, DOOR_AFTER = "FFC-T21", "Door D-101 checked"
SCAN_READY = "Scan ready: 1065 / 1065 points (full resolution)"
LOAD_WAIT = 240.0
EXPORT_WAIT = 240.0
CONFIRM_URL = "quovix://localhost/index.html?panel=edit-confirm"
# The properties panel's row values by their label.
ROW_VALUES = """(function (label) {
  return Array.prototype.filter.call(document.querySelectorAll('.prop-row'), function (r) {
    var k = r.querySelector('.prop-key'); return k && k.textContent === label;
  }).map(function (r) { var v = r.querySelector('.prop-value'); return v ? v.textContent : ''; });
})(%s)"""


class Timings:
    def __init__(self):
        self.started = time.monotonic()
        self.last = self.started

    def step(self, name):
        now = time.monotonic()
        print("time %s: %.1f s" % (name, now - self.last))
        self.last = now


def hub(page, key):
    return keys.hub_value(page, key)


def row_values(right, label):
    return right.evaluate(ROW_VALUES % json.dumps(label)) or []


def ids_in_file(path, global_id):
    """The express ids of the records whose first argument is `global_id`, as the text says."""
    pattern = re.compile(r"^#(\d+)\s*=\s*(IFC[A-Z0-9]+)\(\s*'%s'" % re.escape(global_id), re.M)
    with open(path, encoding="latin-1") as f:
        return [(int(m.group(1)), m.group(2)) for m in pattern.finditer(f.read())]


def schema_of(path):
    with open(path, encoding="latin-1") as f:
        m = re.search(r"FILE_SCHEMA\s*\(\s*\(\s*'([^']+)'", f.read(4096))
    return m.group(1) if m else None


class Session:
    """The program on the given files in the application layout, with its pages."""

    def __init__(self, args, work, files, saves):
        os.makedirs(work, exist_ok=True)
        viewer.accept_licence(work)
        with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
            f.write('{"unlit": true}')
        self.work = work
        self.program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                                      env={"QUOVIX_NATIVE_SAVE_TEST": "1",
                                           "QUOVIX_SAVE_TEST_DIR": saves},
                                      args=tuple(files))
        self.pages = []
        self.top = self.export = None
        try:
            keys.app_layout_started(self.program)
            self.window, self.ox, self.oy = viewer.wait_for(viewer.viewer_window,
                                                            "the viewer window")
            self.tools = self.page(keys.TOOLS_URL, "the tools strip")
            self.left = self.page(keys.LEFT_URL, "the left page")
            self.right = self.page(deleting.RIGHT_URL, "the right page")
        except Exception:
            viewer.capture(work, "failed.png")
            self.stop()
            raise

    def page(self, url, what):
        found = viewer.wait_for(lambda: viewer._page(self.program, url), what)
        self.pages.append(found)
        return found

    def models(self, count):
        """The hub's models once `count` are listed and the renderer has them ready."""
        def ready():
            check(self.program.alive(), "the program ended")
            models = hub(self.tools, "models") or []
            states = [m for m in hub(self.tools, "renderer.models") or []
                      if m.get("state") == "ready"]
            return models if len(models) == count and len(states) >= count else None
        return viewer.wait_for(ready, "%d models ready" % count, timeout=LOAD_WAIT)

    def viewport(self):
        x, y, width, height = keys.VIEWPORT
        return (self.ox + x, self.oy + y, width, height)

    def pointer_in_viewport(self):
        # Left of the middle: the properties panel, when open, covers the viewport's right part.
        x, y, width, height = self.viewport()
        navigation.xdotool("mousemove", str(x + width // 4), str(y + height // 2))
        time.sleep(0.3)

    def select(self, global_id):
        ok(self.left.call("shared_state_set", {"key": "selection", "value": {
            "selectedId": global_id, "multi": [], "groupIds": [], "frameSeq": 1,
            "selectedFileModelId": None}}), "shared_state_set selection")
        viewer.wait_for(lambda: (hub(self.tools, "selection") or {}).get("selectedId") ==
                        global_id, "#%d selected" % global_id, timeout=30)

    def properties(self, label, want):
        """Waits for the properties panel to show `want` in the row labelled `label`."""
        seen = []

        def shown():
            deleting.open_properties(self.right)
            values = row_values(self.right, label)
            seen.append(values)
            return values if want in values else None
        try:
            return viewer.wait_for(shown, "%s %r in the properties panel" % (label, want),
                                   timeout=60)
        except SmokeFailure:
            raise SmokeFailure("the properties panel shows %s %r, not %r" %
                               (label, seen[-1] if seen else None, want))

    def shot(self, name):
        return keys.shot(self.work, name)

    def rays(self):
        """How many rays of a grid over the viewport's left half (the properties panel may cover
        the right) hit each element, by its id."""
        x, y, width, height = self.viewport()
        found = {}
        for px in range(16, width // 2, 56):
            for py in range(16, height, 56):
                hit = ok(self.tools.call("native_spike_raycast", {
                    "x": x - self.ox + px + 0.5, "y": y - self.oy + py + 0.5}),
                    "native_spike_raycast")
                if isinstance(hit, dict) and hit.get("entity") is not None:
                    found[hit["entity"]] = found.get(hit["entity"], 0) + 1
        return found

    def stop(self):
        for page in self.pages:
            page.close()
        self.pages = []
        self.program.stop()


def edit_in_panel(session, selector, value):
    """The properties panel's edit mode, one field given a value as typing it does, kept."""
    right = session.right
    right.evaluate("document.querySelector('[data-action=edit]').click(), true")
    viewer.wait_for(lambda: right.evaluate("!!document.querySelector(%s)" % json.dumps(selector)),
                    "the field %s" % selector, timeout=30)
    check(right.evaluate("""(function () {
      var f = document.querySelector(%s); if (!f) return false;
      f.value = %s; f.dispatchEvent(new Event('input', {bubbles: true}));
      f.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"""
                         % (json.dumps(selector), json.dumps(value))), "no field " + selector)
    right.evaluate("document.querySelector('[data-action=keep]').click(), true")


def edits(session):
    return hub(session.tools, "native.edits") or {}


def add(session, path):
    reply = session.tools.call("native_open_paths", {"paths": [path], "add": True}, timeout=60)
    check(isinstance(reply, dict) and (reply.get("ok") or {}).get("queued") == 1,
          "%s was not queued: %r" % (path, reply))


def architect_of(models):
    found = [m for m in models if os.path.basename(m.get("path", "")) == ARCHITECTURAL]
    check(len(found) == 1, "the architect's model is not open once: %r" % models)
    return found[0]


# ---- 5. edits, undo, delete, exports ----

def step_edits(session, architect):
    offset = architect["offset"]
    wall, door, window = offset + WALL[1], offset + DOOR[1], offset + WINDOW[1]

    session.select(wall)
    session.properties(WALL_PROPERTY, WALL_BEFORE)
    edit_in_panel(session, "[data-field=%s]" % json.dumps("%s %s" % (WALL_SET, WALL_PROPERTY)),
                  WALL_AFTER)
    session.properties(WALL_PROPERTY, WALL_AFTER)
    viewer.wait_for(lambda: edits(session).get("undoDepth") == 1, "the wall's edit kept",
                    timeout=30)
    print("5. wall #%d %s %s: %r -> %r (%s)" % (WALL[1], WALL_SET, WALL_PROPERTY, WALL_BEFORE,
                                                WALL_AFTER, session.shot("wall-edited.png")))

    session.select(door)
    session.properties("Name", DOOR_BEFORE)
    edit_in_panel(session, "[data-property-attribute=Name]", DOOR_AFTER)
    session.properties("Name", DOOR_AFTER)
    viewer.wait_for(lambda: edits(session).get("undoDepth") == 2, "the door's edit kept",
                    timeout=30)
    print("5. door #%d Name %r -> %r (%s)" % (DOOR[1], DOOR_BEFORE, DOOR_AFTER,
                                              session.shot("door-edited.png")))

    # Undo and redo as typed in the viewport: the last edit, the door's name, goes and comes.
    session.pointer_in_viewport()
    keys.press("ctrl+z")
    session.properties("Name", DOOR_BEFORE)
    check(edits(session).get("undoDepth") == 1, "undo left the history at %r" %
          edits(session).get("undoDepth"))
    undone = session.shot("undone.png")
    session.pointer_in_viewport()
    keys.press("ctrl+y")
    viewer.wait_for(lambda: edits(session).get("undoDepth") == 2, "the redo in the history",
                    timeout=30)
    # Redo leaves nothing selected (undo brings back the step's selection): the door is
    # selected again to read its name.
    viewer.wait_for(lambda: (hub(session.tools, "selection") or {}).get("selectedId") is None,
                    "the redo to clear the selection", timeout=30)
    session.select(door)
    session.properties("Name", DOOR_AFTER)
    print("5. Ctrl+Z showed %r again (%s), Ctrl+Y %r (%s)" % (
        DOOR_BEFORE, undone, DOOR_AFTER, session.shot("redone.png")))
    # The wall's value is still the edited one after the door's undo and redo.
    session.select(wall)
    session.properties(WALL_PROPERTY, WALL_AFTER)

    # The window, deleted with the confirmation the program asks for.
    session.select(window)
    # The tool strip's Fit selection brings it into view; rays name an element by its file's own
    # id (the engineer's small file has none this high).
    ok(session.tools.call("native_spike_tool", {"action": "fit_selection"}), "fit_selection")
    last = []

    def window_in_view():
        last[:] = [session.rays()]
        return last[0] if last[0].get(WINDOW[1], 0) > 0 else None
    try:
        seen = viewer.wait_for(window_in_view, "the window in view", timeout=30)
    except SmokeFailure:
        raise SmokeFailure("no ray over the viewport finds the window: %r" % last)
    session.pointer_in_viewport()
    keys.press("Delete")
    request = viewer.wait_for(lambda: edits(session).get("request"), "the deletion request",
                              timeout=30)
    check(window in request["ids"], "the request %r does not hold the window #%d" %
          (request, window))
    confirm = session.page(CONFIRM_URL, "the confirmation surface")
    text = viewer.wait_for(lambda: (lambda t: t if t and "Elements:" in t else None)(
        confirm.evaluate("document.body ? document.body.innerText : ''")),
        "the confirmation's text", timeout=30)
    check("Elements: %d" % len(request["ids"]) in text.replace("\n", " "),
          "the confirmation %r does not count the %d ids" % (text, len(request["ids"])))
    confirm_shot = session.shot("confirm.png")
    check(edits(session).get("deleted") in ([], None), "deleted before the confirmation")
    keys.press("Return")
    done = viewer.wait_for(lambda: (lambda e: e if window in (e.get("deleted") or []) else None)(
        edits(session)), "Enter to delete the window", timeout=30)
    check(done.get("request") is None, "the request is still pending")
    check(done.get("undoDepth") == 3, "the history holds %r edits, not 3" % done.get("undoDepth"))
    # What the rays found on the window they now find behind it.
    viewer.wait_for(lambda: WINDOW[1] not in session.rays(), "the window to leave the viewport",
                    timeout=30)
    print("5. Delete asked for %s (%r, %s); Enter deleted %s: %d rays found the window, none "
          "now (%s)" % (request["ids"], " ".join(text.split())[:60], confirm_shot,
                        done["deleted"], seen[WINDOW[1]], session.shot("deleted.png")))


TOP_URL = "quovix://localhost/index.html?panel=top"
EXPORT_URL = "quovix://localhost/index.html?panel=export"
SAVED = re.compile(r"Export saved: (\S+)")


def body_text(page):
    return page.evaluate("document.body ? document.body.innerText : ''") or ""


def export_window(session):
    """The export window, opened from the top bar's Export unless it is open."""
    if session.export is None:
        top = session.top or session.page(TOP_URL, "the top bar")
        session.top = top
        check(top.evaluate("(() => { const b = document.querySelector('[data-top-export]');"
                           " if (!b) return false; b.click(); return true; })()"),
              "no Export in the top bar")
        session.export = session.page(EXPORT_URL, "the export window")
    found = session.export
    viewer.wait_for(lambda: found.evaluate(
        "!!document.querySelector('[data-export-panel] [data-export=\"ifc\"]')"),
        "the export panel", timeout=60)
    return found


def choose(panel, selector, value):
    """Sets a drop-down of the export window as a user's choice does."""
    check(panel.evaluate(
        "(() => { const s = document.querySelector(%s); if (!s) return false;"
        " if (![...s.options].some(o => o.value === %s)) return false;"
        " s.value = %s; s.dispatchEvent(new Event('change', { bubbles: true }));"
        " return true; })()" % (json.dumps(selector), json.dumps(value), json.dumps(value))),
        "no %s choice %r in the export window" % (selector, value))


def export_from_window(session, kind, model_id, schema=None):
    """One export from the export window: the architect's model alone when more are open, the
    target schema chosen, its button clicked; the path the window says it saved."""
    panel = export_window(session)
    if panel.evaluate("!!document.querySelector('[data-export-scope]')"):
        choose(panel, "[data-export-scope]", "single")
        viewer.wait_for(lambda: panel.evaluate("!!document.querySelector('[data-export-model]')"),
                        "the export window's model choice", timeout=20)
        choose(panel, "[data-export-model]", model_id)
    if schema is not None:
        choose(panel, "[data-export-schema]", schema)
    # The window keeps one line for the last export's outcome: the line this one writes.
    before = SAVED.findall(body_text(panel))
    check(panel.evaluate(
        "(() => { const b = document.querySelector('[data-export=\"%s\"]');"
        " if (!b || b.disabled) return false; b.click(); return true; })()" % kind),
        "no usable Export %s button" % kind)
    text = viewer.wait_for(
        lambda: (lambda t: t if SAVED.findall(t) not in ([], before) or "Could not save" in t
                 or "Export failed" in t else None)(body_text(panel)),
        "the %s export to end" % kind, timeout=EXPORT_WAIT)
    saved = SAVED.findall(text)
    check(saved and saved != before, "the %s export did not save: %r" % (kind, text[-600:]))
    path = saved[-1]
    check(os.path.isfile(path), "the window names %s, which is not a file" % path)
    return path, text


def export_ifc(session, model_id, schema, shot):
    path, _ = export_from_window(session, "ifc", model_id, schema)
    check(schema_of(path) == schema, "%s is written as %r, not %s" %
          (path, schema_of(path), schema))
    check(not [n for n in os.listdir(os.path.dirname(path)) if n.endswith(".part")],
          "a .part is left beside %s" % path)
    print("5. the export window saved the edited model as %s: %s, %d bytes (%s)" % (
        schema, path, os.path.getsize(path), session.shot(shot)))
    return path


def web_ifc(args, path):
    node = shutil.which("node")
    check(node is not None, "no node to run web-ifc")
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([node, os.path.join(here, "coordinator_day_ifc_check.mjs"),
                           os.path.abspath(args.web), path, WALL[0], DOOR[0], WINDOW[0]],
                          capture_output=True, text=True, timeout=120)
    if done.returncode == SKIP:
        return None
    check(done.returncode == 0, "web-ifc could not read %s: %s" % (path, done.stderr[-800:]))
    return json.loads(done.stdout.strip().splitlines()[-1])


def file_holds_edits(args, path, schema):
    """The exported file as its text and npm web-ifc read it: the edits are there."""
    check(ids_in_file(path, WINDOW[0]) == [], "%s still holds the window" % path)
    read = web_ifc(args, path)
    if read is None:
        print("5. web-ifc is not installed: %s read by its text only" % path)
        return
    elements = read["elements"]
    check(read["schema"] == schema, "web-ifc reads %s as %r" % (path, read["schema"]))
    check(elements[WINDOW[0]] is None, "web-ifc finds the deleted window in %s" % path)
    check(elements[DOOR[0]] and elements[DOOR[0]]["name"] == DOOR_AFTER,
          "web-ifc reads the door in %s as %r" % (path, elements[DOOR[0]]))
    key = "%s/%s" % (WALL_SET, WALL_PROPERTY)
    check(elements[WALL[0]] and elements[WALL[0]]["properties"].get(key) == WALL_AFTER,
          "web-ifc reads the wall's %s in %s as %r" % (
              key, path, elements[WALL[0]] and elements[WALL[0]]["properties"].get(key)))
    print("5. web-ifc reads %s as %s: door %r, wall %s %r, no window" % (
        os.path.basename(path), schema, DOOR_AFTER, key, WALL_AFTER))


def reopened_holds_edits(session, path, name):
    """The exported file open alone in the program: the properties panel shows the edits."""
    models = session.models(1)
    offset = models[0]["offset"]
    door = [i for i, kind in ids_in_file(path, DOOR[0]) if kind == "IFCDOOR"]
    wall = [i for i, kind in ids_in_file(path, WALL[0]) if kind.startswith("IFCWALL")]
    check(len(door) == 1 and len(wall) == 1, "%s holds the door as %r and the wall as %r" %
          (path, door, wall))
    session.select(offset + door[0])
    session.properties("Name", DOOR_AFTER)
    session.select(offset + wall[0])
    session.properties(WALL_PROPERTY, WALL_AFTER)
    print("5. %s reopened: the door is %r, the wall's %s %r (%s)" % (
        os.path.basename(path), DOOR_AFTER, WALL_PROPERTY, WALL_AFTER, session.shot(name)))


# ---- 6. GLB ----

def step_glb(args, session, architect):
    glb, _ = export_from_window(session, "glb", architect["id"])
    size = os.path.getsize(glb)
    with open(glb, "rb") as f:
        magic, version, length = struct.unpack("<4sII", f.read(12))
    check((magic, version, length) == (b"glTF", 2, size),
          "the GLB's header reads %r %d %d" % (magic, version, length))
    # The edits reach the GLB too: its nodes name the door by GlobalId, and not the window.
    with open(glb, "rb") as f:
        f.seek(12)
        size, kind = struct.unpack("<II", f.read(8))
        check(kind == 0x4E4F534A, "the GLB's first chunk is not JSON")
        document = json.loads(f.read(size))
    named = {(n.get("extras") or {}).get("GlobalId") for n in document.get("nodes", [])}
    check(DOOR[0] in named and WINDOW[0] not in named,
          "the GLB's nodes: door %s, window %s" % (DOOR[0] in named, WINDOW[0] in named))
    node = shutil.which("node")
    checker = os.path.join(os.path.abspath(args.web), "oracles", "glb_check.mjs")
    check(node is not None, "no node to run the glTF validator")
    done = subprocess.run([node, checker, glb], capture_output=True, text=True, timeout=180)
    if done.returncode == SKIP:
        print("6. the glTF validator is not installed: %s" % done.stderr.strip())
        return
    check(done.returncode == 0, "the glTF validator reports errors: %s%s" %
          (done.stdout[-1500:], done.stderr[-500:]))
    report = json.loads(done.stdout.strip().splitlines()[-1])
    check(report.get("errors") in (0, []), "the validator's report: %r" % (report,))
    print("6. %s: %d bytes, %d nodes, no window; the validator: %s (%s)" % (
        glb, size, len(document.get("nodes", [])), done.stdout.strip()[:200],
        session.shot("glb.png")))
    close_export_window(session)


def close_export_window(session):
    """The export window's close button, as a user ends it: it stands over the viewport."""
    panel = session.export
    if panel is None:
        return
    check(panel.evaluate("(() => { const b = document.querySelector('[data-surface-close]');"
                         " if (!b || b.disabled) return false; b.click(); return true; })()"),
          "no close button on the export window")
    session.export = None
    session.pages.remove(panel)
    panel.close()
    # Its page closes with it; the viewport is drawn again.
    time.sleep(keys.SETTLE)


# ---- 7. the scan beside the models ----

LAYOUT = re.compile(r"web/native/web = (\d+)/(\d+)/(\d+) px")


def step_scan(session, scan):
    count = session.program.log_text().count(SCAN_READY)
    add(session, scan)
    viewer.wait_for(lambda: session.program.log_text().count(SCAN_READY) > count,
                    "the log line %r" % SCAN_READY, timeout=LOAD_WAIT)
    models = session.models(3)
    scans = [m for m in models if os.path.basename(m.get("path", "")) == os.path.basename(scan)]
    check(len(scans) == 1, "the hub's models name the scan %r" % scans)
    listed = hub(session.tools, "native.scans") or []
    check([s.get("pointCount") for s in listed] == [1065],
          "the hub's scans: %r" % [(s.get("path"), s.get("pointCount")) for s in listed])
    # The sample scan is an aerial survey in its own national grid, about a thousand kilometres
    # from the buildings' origin: the view fitted to all shows both as dots. The scan selected
    # (as its row in the tree selects it) and the tool strip's Fit selection bring it close.
    # The properties panel closed from its rail button, as a user closes it.
    check(session.right.evaluate("""(function () {
      var b = document.querySelector('[data-panel-id=properties]');
      if (!b) return false;
      if (b.getAttribute('aria-pressed') === 'true') b.click();
      return true; })()"""), "no properties button on the right rail")
    viewer.wait_for(lambda: (lambda f: f and f[-1][1] == "1312")(
        LAYOUT.findall(session.program.log_text())), "the viewport between the rails",
        timeout=30)
    session.select(scans[0]["offset"] + 1)
    ok(session.tools.call("native_spike_tool", {"action": "fit_selection"}), "fit_selection")
    time.sleep(1.0)
    ok(session.tools.call("shared_state_set", {"key": "selection", "value": None}),
       "shared_state_set")
    box = session.viewport()

    def drawn():
        png = session.shot("scan.png")
        pixels, width = points.viewport_pixels(png, box)
        found = points.unlike_corner(pixels)
        return (png, pixels, width, len(found)) if len(found) >= 500 else None
    png, pixels, width, count = viewer.wait_for(drawn, "the scan's points drawn", timeout=60)
    at, hit = points.pick_pixel(session.tools, pixels, width, box, session.ox, session.oy)
    scan_model = [m for m in hub(session.tools, "renderer.models") or []
                  if m.get("path") == scans[0]["path"]]
    check(scan_model and hit.get("model") == scan_model[0]["id"],
          "the ray at %r found %r, not the scan %r" % (at, hit, scan_model))
    navigation.xdotool("mousemove", str(session.ox + at[0]), str(session.oy + at[1]))
    time.sleep(0.4)
    navigation.xdotool("click", "1")
    selected = viewer.wait_for(lambda: (lambda s: s if s and s.get("selectedId") is not None
                                        else None)(hub(session.tools, "selection")),
                               "the click to select", timeout=30)
    check(selected["selectedId"] == scans[0]["offset"] + hit["entity"],
          "the click selected %r, the ray found %r" % (selected, hit))
    print("7. %s: %d viewport pixels show points (%s); the ray at %r found %s; the click "
          "selected it (%s)" % (SCAN_READY, count, png, at, json.dumps(hit),
                                session.shot("scan-picked.png")))

    # The scan against the model's surfaces, within a metre.
    ok(session.tools.call("shared_state_set", {"key": "selection", "value": None}),
       "shared_state_set")
    ok(session.tools.call("native_point_check", {"range": 1.0, "cancel": False}),
       "native_point_check")
    record = viewer.wait_for(lambda: (lambda r: r if isinstance(r, dict) and not r.get("busy")
                                      and r.get("total") else None)(
        hub(session.tools, "native.pointCheck")), "the scan's check to finish", timeout=120)
    check(record.get("error") is None and not record.get("cancelled"),
          "the check ended with %r" % record)
    check(record.get("processed") == record.get("total") == 1065,
          "the check processed %r of %r points" % (record.get("processed"), record.get("total")))
    check(0 <= record.get("inside", 0) <= record.get("matched", 0) <= 1065,
          "the check's counts: %r" % record)
    # Done, the points take the deviation colours (in front, behind, no surface in range).
    style = viewer.wait_for(lambda: (lambda v: v if v and v.get("mode") == 5 else None)(
        hub(session.tools, "native.pointStyle")), "the deviation colours", timeout=30)
    print("7. checked against the models' surfaces within %s m: %d of %d points processed, "
          "%d with a surface in range (%d behind it); point style %s (%s)" % (
              record["range"], record["processed"], record["total"], record["matched"],
              record["inside"], json.dumps(style), session.shot("scan-checked.png")))


# ---- 8. the CLI and MCP ----

def cli(args, words, env, timeout=240):
    done = subprocess.run([args.cli, *words], env=env, capture_output=True, text=True,
                          timeout=timeout)
    out = json.loads(done.stdout) if done.stdout.strip() else None
    return done.returncode, out


def step_cli(args, work, model):
    work = viewer.fresh_work(work)
    viewer.accept_licence(work)
    env = viewer.program_env(work)
    code, out = cli(args, ["status"], env, timeout=30)
    check(code == 3 and out["error"]["code"] == "not_running",
          "status before the start: %d %r" % (code, out))
    pid = None
    try:
        code, out = cli(args, ["open", model], env)
        check(code == 0 and out and out.get("ok") is True, "open: exit %d, %r" % (code, out))
        with open(os.path.join(work, "data", "Quovix", "control.json")) as f:
            pid = json.load(f)["pid"]
        code, status = cli(args, ["status"], env, timeout=30)
        check(code == 0 and status and status.get("running") is True and
              (status.get("app") or {}).get("pid") == pid and status["app"].get("ready"),
              "status with the program running: %d %r" % (code, status))
        print("8. quovix-cli open started the program (pid %d); status: %s" %
              (pid, json.dumps(status)[:200]))

        def loaded():
            c, summary = cli(args, ["exec", "get_model_summary"], env, timeout=60)
            models = (summary or {}).get("models") or []
            return summary if c == 0 and models and models[0].get("schema") == "IFC2X3" and \
                summary.get("totalGeometryElements", 0) > 0 else None
        summary = viewer.wait_for(loaded, "the model to load", timeout=LOAD_WAIT)
        shot = os.path.join(work, "cli-shot.png")

        def drawn():
            c, out = cli(args, ["screenshot", "--out", shot], env, timeout=120)
            if c != 0 or not out or not out.get("ok"):
                return None
            with open(shot, "rb") as f:
                head = f.read(24)
            check(head[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
            size = struct.unpack(">II", head[16:24])
            differ, _, _ = opened.shares(opened.pixels(shot, (0, 0, *size)))
            return (out, size, differ) if differ > 0.05 else None
        out, size, differ = viewer.wait_for(drawn, "the model in the CLI's screenshot",
                                            timeout=120)
        print("8. %d elements with geometry; screenshot %dx%d, %.2f of it unlike the "
              "background (%s)" % (summary["totalGeometryElements"], size[0], size[1], differ,
                                   shot))

        session = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "coordinator_day_mcp.mjs")
        node = shutil.which("node")
        if node is None or not os.path.isdir(os.path.join(args.mcp, "node_modules")):
            print("8. MCP skipped: no node or no SDK under %s" % args.mcp)
        else:
            done = subprocess.run([node, session, os.path.abspath(args.mcp), args.cli, "IfcDoor",
                                   work], env=env,
                                  capture_output=True, text=True, timeout=180)
            check(done.returncode == 0, "the MCP session failed: %s" % done.stderr[-1500:])
            mcp = json.loads(done.stdout.strip().splitlines()[-1])
            tools = mcp["tools"]
            for name in ("launch_quovix", "get_selection", "get_camera", "set_camera"):
                check(name in tools, "MCP lists no %s among %d tools" % (name, len(tools)))
            check(mcp["selected"]["value"] == {"selected": 1},
                  "select_elements IfcDoor: %r" % mcp["selected"])
            elements = (mcp["selection"]["value"] or {}).get("elements") \
                if isinstance(mcp["selection"]["value"], dict) else None
            check(not mcp["selection"]["isError"] and elements and
                  [(e.get("id"), e.get("name"), e.get("type")) for e in elements] ==
                  [(DOOR[1], DOOR_BEFORE, "IfcDoor")], "get_selection: %r" % mcp["selection"])
            check(mcp["set"] and not mcp["set"]["isError"], "set_camera: %r" % mcp["set"])
            eye = ((mcp["after"] or {}).get("value") or {}).get("pose", {}).get("eye")
            wanted = mcp["wanted"]["eye"]
            check(eye and all(abs(eye[i] - wanted[i]) < 1e-3 for i in range(3)),
                  "get_camera after set_camera reads the eye %r, not %r" % (eye, wanted))
            # The pose set is the one drawn: the screenshot tool's pictures before and after it
            # differ.
            shots = mcp["shots"] or {}
            check(shots.get("before") and shots.get("after"), "the MCP screenshots: %r" % shots)
            with open(shots["before"], "rb") as f:
                size = struct.unpack(">II", f.read(24)[16:24])
            first = opened.pixels(shots["before"], (0, 0, *size))
            second = opened.pixels(shots["after"], (0, 0, *size))
            moved = sum(1 for i in range(0, len(first), 3)
                        if sum(abs(first[i + c] - second[i + c]) for c in range(3)) > 30)
            check(moved > 0.05 * size[0] * size[1],
                  "the picture after set_camera differs in %d pixels only" % moved)
            turned = shots["after"]
            print("8. MCP: %d tools; select_elements IfcDoor then get_selection %s; set_camera "
                  "moved the eye %r -> %r, %d pixels changed (%s, %s)" % (
                      len(tools), json.dumps(elements), mcp["before"]["value"]["pose"]["eye"],
                      eye, moved, turned, viewer.capture(work, "mcp-camera.png")))
    finally:
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
                viewer.wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                                open("/proc/%d/stat" % pid).read().split()[2] == "Z",
                                "the program to end", timeout=60)
            except (OSError, SmokeFailure):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    saves = os.path.join(work, "saves")
    os.makedirs(saves)
    architectural = os.path.join(os.path.abspath(args.models), ARCHITECTURAL)
    mep = os.path.join(os.path.abspath(args.models), MEP)
    scan = os.path.abspath(args.scan)
    timings = Timings()

    # Every file the day opens rides on the command line: a page opens only paths the user
    # named or picked. The program opens the first; the others are added as the top bar's Add
    # adds them.
    session = Session(args, os.path.join(work, "day"), (architectural, mep, scan), saves)
    try:
        session.models(1)
        add(session, mep)
        architect = architect_of(session.models(2))
        timings.step("open the two models")
        step_edits(session, architect)
        timings.step("edits, undo, redo, delete")
        ifc4 = export_ifc(session, architect["id"], "IFC4", "exported-ifc4.png")
        timings.step("IFC4 export")
        step_glb(args, session, architect)
        timings.step("GLB")
        step_scan(session, scan)
        timings.step("scan")
    except Exception:
        viewer.capture(session.work, "failed.png")
        raise
    finally:
        session.stop()

    file_holds_edits(args, ifc4, "IFC4")
    # The converted file goes to a folder of its own: the window names the file after the model.
    converted = os.path.join(work, "converted")
    os.makedirs(converted)
    again = Session(args, os.path.join(work, "ifc4"), (ifc4,), converted)
    try:
        reopened_holds_edits(again, ifc4, "reopened-ifc4.png")
        model = hub(again.tools, "models")[0]
        ifc2x3 = export_ifc(again, model["id"], "IFC2X3", "exported-ifc2x3.png")
    except Exception:
        viewer.capture(again.work, "failed.png")
        raise
    finally:
        again.stop()
    file_holds_edits(args, ifc2x3, "IFC2X3")
    last = Session(args, os.path.join(work, "ifc2x3"), (ifc2x3,), converted)
    try:
        reopened_holds_edits(last, ifc2x3, "reopened-ifc2x3.png")
    except Exception:
        viewer.capture(last.work, "failed.png")
        raise
    finally:
        last.stop()
    timings.step("exports reopened")

    step_cli(args, os.path.join(work, "cli"), architectural)
    timings.step("CLI and MCP")
    print("time whole: %.1f s" % (time.monotonic() - timings.started))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--cli", "--work", "--models", "--scan", "--web", "--mcp"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for path in (os.path.join(args.models, ARCHITECTURAL), os.path.join(args.models, MEP),
                 args.scan):
        if not os.path.isfile(path):
            print("SKIPPED: no file at " + path)
            return SKIP
    if not viewer.vulkan_available():
        print("SKIPPED: no Vulkan driver")
        return SKIP
    try:
        run_smoke(args)
    except Exception as failure:  # the other smokes' helpers raise their own failures
        print("FAILED: %s" % failure)
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(main())
