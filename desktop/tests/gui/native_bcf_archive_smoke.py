#!/usr/bin/env python3
"""BCF archives through the Saved views panel on the real program: imported, restored, exported.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_bcf_archive_smoke.py --program build/.../quovix-desktop \
        --work /tmp/bcf-archive --testcases ../shared/standards/bcf/testcases

On lavapipe, the program started on the test cases' IFCs/Architectural.ifc, saves going to a
folder of the work folder:
1. "Import BCF" with "v3.0/Visualization/Single visible wall/single visible wall.bcf" lists
   "Single visible wall"; its "Go to view" isolates #8951 (1XbKhGD91DvhOpYZbhzGTI) alone,
   selects nothing, and in the viewport's screenshot every pixel outside the wall's projected
   box is background while the box holds the wall (single-wall.png).
2. The same archive with the wall coloured "FF00FF00" and titled "Green wall": "Go to view"
   puts the colour in the hub for #8951, and the wall's pixels read green (green-wall.png).
3. A made-up archive whose topic is titled "<img src=x onerror=alert(1)>" and whose viewpoint
   looks straight down on a 64 x 64 red bitmap: the title shows as that text, no element is
   made of it (hostile-title.png), and after "Go to view" the viewport's centre, where the
   bitmap's plane is, reads red (red-bitmap.png); "Update view" then keeps the bitmap, its
   picture byte-identical, in native-bcf.json.
4. "Export BCF" saves "Architectural.bcfzip" with the red picture as the viewpoint's
   "bitmap-0.png", byte for byte; `python3 -m zipfile -t` passes and every XML
   file in it passes `xmllint --schema` against the BCF 2.1 schemas beside the test cases
   (skipped without xmllint or the schemas).
Without a Vulkan driver or the test cases the smoke is skipped (exit status 77).
"""

import base64
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (pixels)
import native_saved_views_smoke as saved  # noqa: E402  (open_saved_views, camera, TITLES)
import native_tree_smoke as tree  # noqa: E402  (start_on, hub, click_js)
import native_viewer_smoke as viewer  # noqa: E402  (check, wait_for, fresh_work)

check = viewer.check
wait_for = viewer.wait_for
MODEL = os.path.join("IFCs", "Architectural.ifc")
SINGLE_WALL = os.path.join("v3.0", "Visualization", "Single visible wall",
                           "single visible wall.bcf")
WALL, WALL_GUID = 8951, "1XbKhGD91DvhOpYZbhzGTI"
HOSTILE = "<img src=x onerror=alert(1)>"
RED = (255, 0, 0)
SHOTS = ("single-wall.png", "green-wall.png", "red-bitmap.png")
GREEN_RGB = 0x00FF00
COLORING = ('<Coloring><Color Color="FF00FF00"><Components><Component IfcGuid="%s"/>'
            '</Components></Color></Coloring>' % WALL_GUID)
# Pixels a box edge may spill over: antialiasing and the outline pass.
EDGE_PX = 6
# The viewport's corners hold the axis triad (bottom left) and the view cube (bottom right).
CORNER_PX = 120

# Puts an archive's bytes into the panel's file input, as a picked file would.
IMPORT = """(function () {
  var bin = atob(%s), bytes = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  var input = document.querySelector('.bcf-panel input[type=file]');
  if (!input) return false;
  var files = new DataTransfer();
  files.items.add(new File([bytes], %s));
  input.files = files.files;
  input.dispatchEvent(new Event('change', {bubbles: true}));
  return true; })()"""

# The title as the panel shows it, and any element in the panel that is not the panel's own.
TITLE_SHOWN = """(function () {
  var t = document.querySelector('.bcf-view .bcf-view-title');
  var foreign = document.querySelectorAll('.bcf-panel img:not(.bcf-snapshot), img[src="x"]');
  return {text: t ? t.textContent : null, foreign: foreign.length}; })()"""


def png(width, height, rgba):
    """A PNG of one RGBA colour."""
    row = b"\0" + bytes(rgba) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                              0, 0, 0)) +
            chunk(b"IDAT", raw) + chunk(b"IEND", b""))


RED_PNG = png(64, 64, (255, 0, 0, 255))


def xyz(tag, v):
    return "<%s><X>%r</X><Y>%r</Y><Z>%r</Z></%s>" % (tag, v[0], v[1], v[2], tag)


def bitmap_archive(centre, height):
    """A BCF 2.1 archive of one topic with the hostile title: an orthographic camera 20 m above
    `centre` looking down, and a 64 x 64 red bitmap at `centre` facing up, `height` m tall."""
    topic, view = "6f0b1e52-8d47-4c71-9a3e-2f1c0d5b7a10", "0c9e8f7a-1b2d-4e3f-8a5b-6c7d8e9f0a1b"
    eye = [centre[0], centre[1], centre[2] + 20.0]
    title = HOSTILE.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    markup = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Markup>"
              "<Topic Guid=\"%s\" TopicType=\"Issue\" TopicStatus=\"Open\"><Title>%s</Title>"
              "<CreationDate>2027-01-02T10:00:00Z</CreationDate>"
              "<CreationAuthor>smoke@example.com</CreationAuthor></Topic>"
              "<Viewpoints Guid=\"%s\"><Viewpoint>viewpoint.bcfv</Viewpoint></Viewpoints>"
              "</Markup>" % (topic, title, view))
    visinfo = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><VisualizationInfo Guid=\"%s\">"
               "<OrthogonalCamera>%s%s%s<ViewToWorldScale>%r</ViewToWorldScale>"
               "</OrthogonalCamera>"
               "<Bitmap><Bitmap>PNG</Bitmap><Reference>red.png</Reference>%s%s%s"
               "<Height>%r</Height></Bitmap></VisualizationInfo>" %
               (view, xyz("CameraViewPoint", eye), xyz("CameraDirection", [0.0, 0.0, -1.0]),
                xyz("CameraUpVector", [0.0, 1.0, 0.0]), 4.0 * height,
                xyz("Location", centre), xyz("Normal", [0.0, 0.0, 1.0]),
                xyz("Up", [0.0, 1.0, 0.0]), height))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("bcf.version", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<Version VersionId=\"2.1\"><DetailedVersion>2.1</DetailedVersion></Version>")
        z.writestr(topic + "/markup.bcf", markup)
        z.writestr(topic + "/viewpoint.bcfv", visinfo)
        z.writestr(topic + "/red.png", RED_PNG)
    return out.getvalue()


def import_archive(right, data, name, count):
    check(right.evaluate(IMPORT % (json.dumps(base64.b64encode(data).decode("ascii")),
                                   json.dumps(name))), "the panel has no file input")
    return wait_for(lambda: (lambda v: v if len(v) == count else None)(right.evaluate(
        saved.TITLES)), "%d imported views" % count, timeout=60)


def settled(right):
    """The camera once two reads a second apart agree."""
    last = [None]

    def same():
        pose = saved.camera(right)
        done = last[0] is not None and saved.near(pose["eye"], last[0]["eye"], 1e-4)
        last[0] = pose
        return pose if done else None
    return wait_for(same, "the camera to settle", timeout=30)


def screenshot(right, work, name):
    path = os.path.join(work, name)
    reply = right.call("native_spike_screenshot", {"path": path}, timeout=30)
    check("ok" in reply, "native_spike_screenshot failed: %r" % (reply,))
    w, h = reply["ok"]["width"], reply["ok"]["height"]
    return path, w, h, opened.pixels(path, (0, 0, w, h))


def project(pose, point):
    """The viewport pixel of a scene point under the pose's orthographic or perspective camera,
    level with world Z."""
    eye, target = pose["eye"], pose["target"]
    w, h = pose["viewport"]["width"], pose["viewport"]["height"]
    f = [t - e for e, t in zip(eye, target)]
    dist = math.hypot(*f)
    f = [c / dist for c in f]
    r = [f[1], -f[0], 0.0]
    rn = math.hypot(*r)
    r = [c / rn for c in r]
    u = [r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]]
    tan = math.tan(pose["verticalFovRadians"] / 2.0)
    if pose["projection"] == "orthographic":
        d = [p - t for p, t in zip(point, target)]
        half_h = dist * tan
    else:
        d = [p - e for p, e in zip(point, eye)]
        depth = sum(a * b for a, b in zip(d, f))
        half_h = depth * tan
    half_w = half_h * w / h
    x = sum(a * b for a, b in zip(d, r))
    y = sum(a * b for a, b in zip(d, u))
    return (0.5 + x / (2.0 * half_w)) * w, (0.5 - y / (2.0 * half_h)) * h


def element_box(right, express):
    tree_smoke_table = """(function () {
      window.__smokeBox = null;
      window.__QUOVIX_IPC__.invoke('native_element_geometry', {model: 1}).then(function (b) {
        var v = b instanceof ArrayBuffer ? new DataView(b)
                                         : new DataView(b.buffer, b.byteOffset, b.byteLength);
        var n = v.getUint32(4, true);
        for (var i = 0; i < n; ++i) {
          var at = 32 + 32 * i;
          if (v.getUint32(at, true) !== %d) continue;
          var f = function (k) { return v.getFloat32(at + 8 + 4 * k, true); };
          window.__smokeBox = {min: [f(0), f(1), f(2)], max: [f(3), f(4), f(5)]};
          return;
        }
        window.__smokeBox = {error: 'not in the table'};
      }, function (e) { window.__smokeBox = {error: String(e && e.message || e)}; });
      return true; })()""" % express
    right.evaluate(tree_smoke_table)
    box = wait_for(lambda: right.evaluate("window.__smokeBox"), "the wall's box", timeout=30)
    check("error" not in box, "native_element_geometry: %r" % (box,))
    return box


def check_single_wall(right, work, testcases):
    with open(os.path.join(testcases, SINGLE_WALL), "rb") as f:
        views = import_archive(right, f.read(), "single visible wall.bcf", 1)
    check(views[0]["title"] == "Single visible wall", "imported %r" % (views,))
    tree.click_js(right, ".bcf-goto")
    wait_for(lambda: tree.hub(right, "filter.groups") ==
             [{"ids": [WALL], "key": "bcf-view", "label": "Single visible wall"}],
             "#%d isolated" % WALL, timeout=60)
    chosen = tree.hub(right, "selection") or {}
    check(chosen.get("selectedId") is None and not chosen.get("multi"),
          "the view selects nothing, yet %r is selected" % (chosen,))
    pose = settled(right)
    box = element_box(right, WALL)
    corners = [[(box["min"], box["max"])[(i >> k) & 1][k] for k in range(3)] for i in range(8)]
    xs, ys = zip(*(project(pose, c) for c in corners))
    left, right_x = math.floor(min(xs)) - EDGE_PX, math.ceil(max(xs)) + EDGE_PX
    top, bottom = math.floor(min(ys)) - EDGE_PX, math.ceil(max(ys)) + EDGE_PX

    def outside_is_background():
        path, w, h, data = screenshot(right, work, "single-wall.png")
        background = data[0:3]
        stray = inside = 0
        for y in range(h):
            for x in range(w):
                if y >= h - CORNER_PX and (x < CORNER_PX or x >= w - CORNER_PX):
                    continue
                i = (y * w + x) * 3
                if any(abs(a - b) > 2 for a, b in zip(data[i:i + 3], background)):
                    if left <= x <= right_x and top <= y <= bottom:
                        inside += 1
                    else:
                        stray += 1
        return (path, stray, inside, w, h) if stray == 0 and inside > 0 else None
    try:
        path, _, inside, w, h = wait_for(outside_is_background, "only the wall drawn",
                                         timeout=30)
    except viewer.SmokeFailure:
        path, w, h, _ = screenshot(right, work, "single-wall.png")
        raise viewer.SmokeFailure("pixels outside the wall's box [%d..%d] x [%d..%d] are not "
                                  "background (%s)" % (left, right_x, top, bottom, path))
    print("single visible wall: #%d alone, %d pixels in its box [%d..%d] x [%d..%d] of %dx%d, "
          "none outside (%s)" % (WALL, inside, left, right_x, top, bottom, w, h, path))
    return left, right_x, top, bottom


def coloured_copy(data):
    """The archive with its wall coloured green and its topic titled "Green wall"."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name in src.namelist():
            body = src.read(name)
            if name.endswith(".bcfv"):
                check(b"<Coloring/>" in body, "the viewpoint has no empty Coloring")
                body = body.replace(b"<Coloring/>", COLORING.encode())
            elif name.endswith("markup.bcf"):
                body = body.replace(b"<Title>Single visible wall</Title>",
                                    b"<Title>Green wall</Title>")
            dst.writestr(name, body)
    return out.getvalue()


def check_green_wall(right, work, testcases, box):
    with open(os.path.join(testcases, SINGLE_WALL), "rb") as f:
        data = coloured_copy(f.read())
    tree.click_js(right, ".bcf-clear")
    wait_for(lambda: not right.evaluate(saved.TITLES), "an empty list", timeout=30)
    views = import_archive(right, data, "green wall.bcf", 1)
    check(views[0]["title"] == "Green wall", "imported %r" % (views,))
    tree.click_js(right, ".bcf-goto")
    wait_for(lambda: tree.hub(right, "colors.bcf") == [[GREEN_RGB, [WALL], 255]],
             "the wall's colour in the hub", timeout=60)
    left, right_x, top, bottom = box

    def green():
        path, w, h, data = screenshot(right, work, "green-wall.png")
        background = data[0:3]
        drawn = greenish = 0
        for y in range(max(0, top), min(h, bottom + 1)):
            for x in range(max(0, left), min(w, right_x + 1)):
                i = (y * w + x) * 3
                r, g, b = data[i:i + 3]
                if any(abs(a - c) > 2 for a, c in zip((r, g, b), background)):
                    drawn += 1
                    greenish += g > r + 40 and g > b + 40
        return (path, drawn, greenish) if drawn and greenish >= 0.8 * drawn else None
    path, drawn, greenish = wait_for(green, "the wall drawn green", timeout=30)
    print("green wall: %d of the wall's %d pixels read green (%s)" % (greenish, drawn, path))


def check_hostile_bitmap(right, work):
    # Above the model's middle, clear of it.
    capture = right.call("native_bcf_capture", timeout=30)
    check("ok" in capture, "native_bcf_capture failed: %r" % (capture,))
    origin = capture["ok"]["scene"].get("origin") or [0.0, 0.0, 0.0]
    bounds = right.evaluate("window.__quovixModelBounds ? window.__quovixModelBounds() : null")
    if bounds:
        mid = [(a + b) / 2.0 for a, b in zip(bounds["min"], bounds["max"])]
        centre = [mid[0] + origin[0], mid[1] + origin[1], bounds["max"][2] + origin[2] + 5.0]
    else:
        centre = [origin[0], origin[1], origin[2] + 30.0]
    tree.click_js(right, ".bcf-clear")
    wait_for(lambda: not right.evaluate(saved.TITLES), "an empty list", timeout=30)
    import_archive(right, bitmap_archive(centre, 4.0), "hostile.bcfzip", 1)
    shown = right.evaluate(TITLE_SHOWN)
    check(shown["text"] == HOSTILE, "the title shows as %r" % (shown["text"],))
    check(shown["foreign"] == 0, "the title made %d elements" % shown["foreign"])
    print("hostile title shown as text: %r (%s)" %
          (shown["text"], viewer.capture(work, "hostile-title.png")))
    tree.click_js(right, ".bcf-goto")

    def red_at_centre():
        path, w, h, data = screenshot(right, work, "red-bitmap.png")
        i = ((h // 2) * w + w // 2) * 3
        got = tuple(data[i:i + 3])
        return (path, got) if all(abs(a - b) <= 8 for a, b in zip(got, RED)) else None
    path, got = wait_for(red_at_centre, "red at the bitmap's centre", timeout=60)
    print("red bitmap: %r at the viewport's centre (%s)" % (got, path))

    def stored_view():
        doc = saved.stored(work) or {}
        views = doc.get("views") or []
        return views[0] if views and (views[0].get("viewpoint") or {}).get("bitmaps") else None
    before = wait_for(stored_view, "the imported view stored with its bitmap", timeout=30)
    tree.click_js(right, ".bcf-update")
    after = wait_for(lambda: (lambda v: v if v and v.get("snapshot") != before.get("snapshot")
                              else None)(stored_view()), "the updated view stored", timeout=60)
    bitmaps, data = after["viewpoint"]["bitmaps"], after["viewpoint"]["bitmapData"]
    check([b["reference"] for b in bitmaps] == ["red.png"],
          "the updated view's bitmaps are %r" % (bitmaps,))
    check(data["red.png"] == before["viewpoint"]["bitmapData"]["red.png"],
          "the updated view's picture changed")
    print("update view: the bitmap kept (%d bytes of data URL)" % len(data["red.png"]))


def check_export(right, saves, schemas):
    tree.click_js(right, ".bcf-export")
    target = os.path.join(saves, "Architectural.bcfzip")
    wait_for(lambda: os.path.isfile(target) and not [n for n in os.listdir(saves)
                                                      if n.endswith(".part")],
             "the exported archive", timeout=60)
    done = subprocess.run([sys.executable, "-m", "zipfile", "-t", target],
                          capture_output=True, text=True)
    check(done.returncode == 0, "zipfile -t: %s" % done.stderr)
    with zipfile.ZipFile(target) as z:
        pictures = [n for n in z.namelist() if n.endswith("/bitmap-0.png")]
        check(len(pictures) == 1 and z.read(pictures[0]) == RED_PNG,
              "the export's bitmaps are %r, not the red picture" % (pictures,))
    if not shutil.which("xmllint") or not os.path.isdir(schemas):
        print("export: %s (xmllint or the schemas absent, not validated)" % target)
        return
    kinds = {"bcf.version": "version.xsd", "project.bcfp": "project.xsd",
             ".bcf": "markup.xsd", ".bcfv": "visinfo.xsd"}
    checked = []
    with tempfile.TemporaryDirectory() as tmp, zipfile.ZipFile(target) as z:
        for name in z.namelist():
            xsd = next((v for k, v in kinds.items() if name == k or name.endswith(k)), None)
            if not xsd:
                continue
            path = os.path.join(tmp, "%d.xml" % len(checked))
            with open(path, "wb") as f:
                f.write(z.read(name))
            done = subprocess.run(["xmllint", "--noout", "--schema",
                                   os.path.join(schemas, xsd), path],
                                  capture_output=True, text=True)
            check(done.returncode == 0, "%s fails %s: %s" % (name, xsd, done.stderr))
            checked.append(name)
    check(any(n.endswith("markup.bcf") for n in checked) and
          any(n.endswith(".bcfv") for n in checked), "the archive holds %r" % (checked,))
    print("export: %s, %d XML files pass xmllint: %s" % (target, len(checked),
                                                         ", ".join(sorted(checked))))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    testcases = os.path.abspath(args.testcases)
    saves = os.path.join(work, "saves")
    os.makedirs(saves)
    # The screenshots' paths ride on the command line after the model: a path-taking command
    # may write only where the user named a path.
    shots = [os.path.join(work, n) for n in SHOTS]
    program, _, left = tree.start_on(args.program, work, os.path.join(testcases, MODEL),
                                     args=shots, env={"QUOVIX_NATIVE_SAVE_TEST": "1",
                                          "QUOVIX_SAVE_TEST_DIR": saves})
    pages = [left]
    try:
        right = saved.open_saved_views(program)
        pages.append(right)
        box = check_single_wall(right, work, testcases)
        check_green_wall(right, work, testcases, box)
        check_hostile_bitmap(right, work)
        check_export(right, saves, os.path.join(os.path.dirname(testcases), "2.1"))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()


def missing(args):
    for rel in (MODEL, SINGLE_WALL):
        if not os.path.isfile(os.path.join(args.testcases, rel)):
            return "no %s under %s" % (rel, args.testcases)
    return None


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(run_smoke, (("--testcases", {"required": True}),), missing))
