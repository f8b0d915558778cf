"""Helpers of the coordinator's-day walkthrough: the program on the application layout with its
pages, form fields set as typing sets them, the file's own facts, pixel counts and the checks of
an exported BCF archive.

They build on the helpers of the other smokes (the walkthrough's Walk, the tree smoke's pages
and hub, the viewer smoke's program and screenshots)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

import native_cache_smoke as cache
import native_open_smoke as opened
import native_tree_smoke as tree
import native_viewer_smoke as viewer
import native_walkthrough_smoke as walkthrough

check = viewer.check
wait_for = viewer.wait_for
SmokeFailure = viewer.SmokeFailure
LOAD_TIMEOUT = 240.0
PAGE_TOP = 48  # the side pages start below the top bar
RAIL = 44  # a closed side panel leaves its rail, this wide
WINDOW_WIDTH = 1400  # the viewer window's width on the application layout


# ---- The program ----

class Day(walkthrough.Walk):
    """The program on the application layout with its top, left, right and tools pages.
    `saves` set: the panels' exports land in that folder without a dialog (the federation's
    own Save asks through its dialog all the same)."""

    def __init__(self, program, work, saves=None, args=()):
        viewer.fresh_work(work)
        self.work = work
        env = dict(cache.FRAME_LINES)
        if saves:
            os.makedirs(saves, exist_ok=True)
            env.update({"QUOVIX_NATIVE_SAVE_TEST": "1", "QUOVIX_SAVE_TEST_DIR": saves})
        self.program = viewer.Program(program, work, viewer.mode_smoke.free_port(), env=env,
                                      args=args)
        self.pages = []
        try:
            self.window, self.ox, self.oy = wait_for(viewer.viewer_window, "the viewer window",
                                                     timeout=viewer.START_TIMEOUT)
            self.top = self.page("top")
            self.left = self.page("left")
            self.right = self.page("right")
            self.tools = self.page("tools")
        except BaseException:
            self.stop()
            raise

    def layout(self):
        """The widths of the left page, the viewport and the right page as the window shows
        them: the pages' own widths (a panel may ask for a width of its own, which the log
        does not repeat)."""
        widths = [self.left.evaluate("window.innerWidth"), self.right.evaluate("window.innerWidth")]
        left, right = (int(w) if w else RAIL for w in widths)
        return (left, WINDOW_WIDTH - left - right, right)

    def box(self):
        """The viewport's box on the screen."""
        left, width, _ = self.layout()
        return (self.ox + left, self.oy + walkthrough.VIEWPORT_TOP, width,
                walkthrough.VIEWPORT_HEIGHT)

    def left_origin(self):
        return (0, PAGE_TOP)

    def right_origin(self):
        left, native, _ = self.layout()
        return (left + native, PAGE_TOP)

    def open_side(self, page, panel):
        """Opens a side panel from its rail (put there first when the rail lacks it), and waits
        for the viewport to make room for it."""
        index = 0 if page is self.left else 2
        self.put_on_rail(page, panel)
        tree.open_panel(page, panel)
        wait_for(lambda: self.layout()[index] > RAIL, "the %s panel open" % panel, timeout=30)
        self.settle_layout()

    def put_on_rail(self, page, panel):
        """Puts `panel` on the rail of `page`'s side as the marketplace's side button does,
        through hub key `dock.order`, written from the top page this session holds (the page
        inspector serves one connection a page)."""
        side = "left" if page is self.left else "right"
        if present(page, "[data-panel-id=%s]" % panel):
            return
        order = self.hub("dock.order") or {}
        value = {s: [x for x in (order.get(s) or ["tree" if s == "left" else "properties"])
                     if x != panel] for s in ("left", "right")}
        value[side].append(panel)
        self.set_hub("dock.order", value)
        wait_for(lambda: present(page, "[data-panel-id=%s]" % panel),
                 "the %s rail button" % panel, timeout=30)

    def close_side(self, page):
        """Closes a side's open panel with its pressed rail button, as a user does."""
        index = 0 if page is self.left else 2
        pressed = "[data-panel-id][aria-pressed=true]"
        if present(page, pressed):
            click(page, pressed)
        wait_for(lambda: self.layout()[index] == RAIL, "the side panel closed", timeout=30)
        self.settle_layout()

    def settle_layout(self):
        """Lays the window out once more a moment after the panel changes. Two changes in quick
        succession (closing both sides) can leave the window showing the first one's layout,
        the viewport and a side page where it placed them, though the second was logged and
        the pages report their new widths; one more layout a second later puts them right."""
        time.sleep(1.0)
        right = self.layout()[2]
        ok(self.top.call("native_spike_set_panel", {"side": "right", "open": right > RAIL}),
           "native_spike_set_panel")

    def ready(self, count):
        return walkthrough.ready_models(self, count)

    def shot(self, name):
        path = viewer.capture(self.work, name)
        print("screenshot: " + path)
        return path

    def pose(self):
        return ok(self.top.call("native_spike_camera_pose_get", {}, timeout=60),
                  "native_spike_camera_pose_get")

    def set_pose(self, pose):
        ok(self.top.call("native_spike_camera_pose_set", {"pose": pose}, timeout=60),
           "native_spike_camera_pose_set")

    def set_hub(self, key, value):
        ok(self.top.call("shared_state_set", {"key": key, "value": value}),
           "shared_state_set " + key)

    def scene_origin(self):
        return walkthrough.scene_origin(self)

    def steady(self, name, test=lambda data: True):
        """The screenshot once the viewport's picture holds still (effects back after the last
        camera move): (path, the viewport's RGB bytes)."""
        return walkthrough.steady(self, name, test)


def ok(reply, what):
    check(isinstance(reply, dict) and "ok" in reply, "%s failed: %r" % (what, reply))
    return reply["ok"]


# ---- Pages ----

# Sets a form field the way typing or picking does, so the page's handlers see it.
FILL = """(function (sel, value, event, index) {
  var e = document.querySelectorAll(sel)[index];
  if (!e) return false;
  var proto = e.tagName === 'SELECT' ? HTMLSelectElement.prototype :
              e.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, value);
  e.dispatchEvent(new Event(event || (e.tagName === 'SELECT' ? 'change' : 'input'),
                            {bubbles: true}));
  if (e.tagName !== 'SELECT') e.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
})(%s, %s, %s, %d)"""


def fill(page, selector, value, event=None, index=0):
    """Sets the `index`th field matching `selector`."""
    check(page.evaluate(FILL % (json.dumps(selector), json.dumps(value), json.dumps(event),
                                index)), "no field %d at %s" % (index, selector))


def click(page, selector):
    """Clicks an enabled control of a page."""
    check(page.evaluate("(function () { var e = document.querySelector(%s);"
                        " if (!e || e.disabled) return false; e.click(); return true; })()" %
                        json.dumps(selector)), "nothing to click at " + selector)


def present(page, selector):
    return bool(page.evaluate("!!document.querySelector(%s)" % json.dumps(selector)))


def text(page, selector):
    return page.evaluate("(document.querySelector(%s) || {}).textContent || ''" %
                         json.dumps(selector)) or ""


# Hands a page's file input a file, as picking one in the dialog does.
GIVE_FILE = """(function (sel, b64, name, type) {
  var input = document.querySelector(sel);
  if (!input) return false;
  var bin = atob(b64), bytes = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  var files = new DataTransfer();
  files.items.add(new File([bytes], name, {type: type}));
  input.files = files.files;
  input.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
})(%s, %s, %s, %s)"""


def give_file(page, selector, path, kind="application/octet-stream"):
    import base64
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    check(page.evaluate(GIVE_FILE % (json.dumps(selector), json.dumps(data),
                                     json.dumps(os.path.basename(path)), json.dumps(kind))),
          "no file input at " + selector)


def saved_file(folder, name, timeout=60):
    """The path of a file an export writes into `folder`, once complete (no partial file of
    it is left)."""
    path = os.path.join(folder, name)
    wait_for(lambda: os.path.isfile(path) and os.path.getsize(path) > 0 and
             not [n for n in os.listdir(folder) if n != name and n.startswith(name)],
             "the saved " + name, timeout=timeout)
    return path


# ---- The file, read as its author wrote it ----

STEP_ENTITY = re.compile(r"#(\d+)\s*=\s*([A-Z0-9_]+)\s*\((.*?)\)\s*;(?=\s*(?:#|ENDSEC))", re.S)


def step_entities(path):
    """{express id: (class, argument text)} of a STEP file, its lines joined."""
    with open(path, encoding="latin-1") as f:
        body = f.read()
    # Writers break lines anywhere, even between a type and its parenthesis: the breaks go.
    body = body[body.index("DATA;") + 5:].replace("\r", "").replace("\n", "")
    return {int(m.group(1)): (m.group(2), m.group(3)) for m in STEP_ENTITY.finditer(body)}


def ids_of(entities, kind):
    return sorted(i for i, (k, _) in entities.items() if k == kind)


def global_id(entities, express):
    return re.match(r"\s*'([^']*)'", entities[express][1]).group(1)


def refs(arguments):
    return [int(r) for r in re.findall(r"#(\d+)", arguments)]


def property_holders(entities, set_name, prop, value):
    """The elements to which a property set named `set_name` gives `prop` the text `value`."""
    found = set()
    for _, (kind, arguments) in entities.items():
        if kind != "IFCRELDEFINESBYPROPERTIES":
            continue
        r = refs(arguments)
        pset = r[-1]
        if entities[pset][0] != "IFCPROPERTYSET":
            continue
        if re.findall(r"'((?:[^']|'')*)'", entities[pset][1])[1] != set_name:
            continue
        for p in refs(entities[pset][1].split("(", 1)[-1]):
            kind_p, args_p = entities.get(p, ("", ""))
            if kind_p != "IFCPROPERTYSINGLEVALUE":
                continue
            if re.match(r"\s*'%s'" % re.escape(prop), args_p) and \
                    re.search(r"\('%s'\)" % re.escape(value), args_p):
                found.update(x for x in r[1:-1] if x != r[0])
    return sorted(found)


def quantities(entities, set_name, name):
    """{element: value} of a quantity of an element quantity set named `set_name`."""
    out = {}
    for _, (kind, arguments) in entities.items():
        if kind != "IFCRELDEFINESBYPROPERTIES":
            continue
        r = refs(arguments)
        qset = r[-1]
        if entities[qset][0] != "IFCELEMENTQUANTITY":
            continue
        if re.findall(r"'((?:[^']|'')*)'", entities[qset][1])[1] != set_name:
            continue
        for q in refs(entities[qset][1].split("(", 1)[-1]):
            kind_q, args_q = entities.get(q, ("", ""))
            if kind_q.startswith("IFCQUANTITY") and re.match(r"\s*'%s'" % re.escape(name),
                                                             args_q):
                value = float(args_q.rsplit(",", 1)[-1])
                for element in r[1:-1]:
                    if element != r[0]:
                        out[element] = value
    return out


# ---- Pixels ----

def count_pixels(data, test):
    return sum(1 for i in range(0, len(data) - 2, 3) if test(data[i], data[i + 1], data[i + 2]))


def magenta(r, g, b):
    return r > 200 and b > 200 and g < 90


def reddish(r, g, b):
    return r > 150 and r > g + 80 and r > b + 80


def orange(r, g, b):
    return r > 120 and 0.3 * r < g < 0.75 * r and b < 0.3 * r


def cyan(r, g, b):
    return b > 120 and g > 0.6 * b and r < 0.3 * b


def differing_share(a, b, width):
    return len(cache.differing_pixels(a, b, width)) / float(len(a) // 3)


def viewport(day, shot):
    return opened.pixels(shot, day.box())


# ---- BCF archives ----

XSD_OF = {"bcf.version": "version.xsd", "project.bcfp": "project.xsd", ".bcf": "markup.xsd",
          ".bcfv": "visinfo.xsd"}


def validate_bcf(archive, schemas):
    """Every XML file of the archive against the BCF 2.1 schemas (xmllint): the names checked.
    Fails when xmllint or the schemas are missing: the day's check needs them."""
    check(shutil.which("xmllint") is not None, "no xmllint to validate the BCF archive")
    check(os.path.isdir(schemas), "no BCF 2.1 schemas at " + schemas)
    done = subprocess.run(["python3", "-m", "zipfile", "-t", archive], capture_output=True,
                          text=True)
    check(done.returncode == 0, "zipfile -t %s: %s" % (archive, done.stderr))
    checked = []
    with tempfile.TemporaryDirectory() as tmp, zipfile.ZipFile(archive) as z:
        for name in z.namelist():
            xsd = next((v for k, v in XSD_OF.items() if name == k or name.endswith(k)), None)
            if not xsd:
                continue
            path = os.path.join(tmp, "%d.xml" % len(checked))
            with open(path, "wb") as f:
                f.write(z.read(name))
            done = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(schemas, xsd),
                                   path], capture_output=True, text=True)
            check(done.returncode == 0, "%s fails %s: %s" % (name, xsd, done.stderr.strip()))
            checked.append(name)
    return checked


def bcf_topics(archive):
    """The archive's topics in file order: {guid, title, viewpoints: [{eye, direction, up}]}."""
    import xml.etree.ElementTree as ET
    topics = []
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        for name in sorted(n for n in names if n.endswith("/markup.bcf")):
            folder = name.rsplit("/", 1)[0]
            root = ET.fromstring(z.read(name))
            topic = root.find("Topic")
            views = []
            for vp in root.findall("Viewpoints"):
                ref = vp.findtext("Viewpoint")
                if not ref or folder + "/" + ref not in names:
                    continue
                info = ET.fromstring(z.read(folder + "/" + ref))
                camera = info.find("PerspectiveCamera")
                if camera is None:
                    camera = info.find("OrthogonalCamera")
                if camera is None:
                    views.append(None)
                    continue

                def vec(tag):
                    node = camera.find(tag)
                    return [float(node.findtext(a)) for a in ("X", "Y", "Z")]
                views.append({"eye": vec("CameraViewPoint"), "direction": vec("CameraDirection"),
                              "up": vec("CameraUpVector"),
                              "components": len(info.findall(".//Selection/Component"))})
            topics.append({"guid": topic.get("Guid"), "title": topic.findtext("Title"),
                           "type": topic.get("TopicType"), "status": topic.get("TopicStatus"),
                           "viewpoints": views})
    return topics


def unit(v):
    n = sum(c * c for c in v) ** 0.5
    return [c / n for c in v]
