#!/usr/bin/env python3
"""Where a model sits on the earth, in the desktop's properties panel, and the surrounding map
placed as meshes around it in the native viewport.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 native_georef_smoke.py --program build/.../quovix-desktop \
            --work /tmp/georef --models ../shared/ifc/samples-ifc4x3

With QUOVIX_NATIVE_RENDERER=1, the program started on geographic-referencing-utm.ifc:
1. The file card's Location tab shows EPSG:25832, "IfcMapConversion", "LoGeoRef 50" and the
   model centre; without a map style setting the view names the setting, and nothing is fetched
   from the local tile service (location.png).
2. "Map in 3D view" without a tile service names the setting and fetches nothing.
3. With the tile service set (a fake one on 127.0.0.1 serving one land-use polygon per tile),
   the ground mesh turns the viewport around the model to "#e9e5df" (map.png); switching it off
   gives the background back (off.png).
Without a Vulkan driver or the sample the smoke is skipped (exit status 77).
"""

import base64
import http.server
import json
import math
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import native_tree_smoke as tree  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

check = eula_smoke.check
wait_for = tree.wait_for
UTM = "geographic-referencing-utm.ifc"
GROUND = "#e9e5df"
TILES_KEY = "norvel:gis-vector-tiles-url"


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, wire, payload):
    key = varint((number << 3) | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + varint(payload)


def zigzag(n):
    return (n << 1) ^ (n >> 31)


def land_tile():
    """A vector tile whose "landuse" layer holds one residential polygon over the whole tile:
    a feature, so the ground is built, and no kind of its own."""
    ring = [(0, 0), (4096, 0), (4096, 4096), (0, 4096)]
    geometry = [(1 & 7) | (1 << 3), zigzag(ring[0][0]), zigzag(ring[0][1]), (2 & 7) | (3 << 3)]
    x, y = ring[0]
    for px, py in ring[1:]:
        geometry += [zigzag(px - x), zigzag(py - y)]
        x, y = px, py
    geometry.append((7 & 7) | (1 << 3))
    packed = b"".join(varint(v) for v in geometry)
    feature = field(2, 2, varint(0) + varint(0)) + field(3, 0, 3) + field(4, 2, packed)
    value = field(1, 2, b"residential")
    layer = (field(15, 0, 2) + field(1, 2, b"landuse") + field(2, 2, feature) +
             field(3, 2, b"class") + field(4, 2, value) + field(5, 0, 4096))
    return field(3, 2, layer)


class TileService:
    """TileJSON and tiles on 127.0.0.1; `hits` lists the paths asked."""

    def __init__(self):
        self.hits = []
        service = self
        tile = land_tile()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the server's name)
                service.hits.append(self.path)
                if self.path == "/tiles.json":
                    body = json.dumps({"tiles": [service.url + "/t/{z}/{x}/{y}.pbf"]}).encode()
                    kind = "application/json"
                elif re.match(r"^/t/\d+/\d+/\d+\.pbf$", self.path):
                    body, kind = tile, "application/x-protobuf"
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("content-type", kind)
                self.send_header("access-control-allow-origin", "*")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def open_location_tab(left, right):
    """The model's Location tab as a user reaches it: its file row in the tree, then the tab of
    its card in the properties panel."""
    tree.open_panel(left, "tree")
    tree.open_panel(right, "properties")
    wait_for(lambda: left.evaluate("!!document.querySelector('[data-node-id=file-m0]')"),
             "the model's file row")
    tree.click_js(left, "[data-node-id=file-m0]")
    wait_for(lambda: right.evaluate("!!document.querySelector('[data-tab=location]')"),
             "the file card", timeout=30)
    tree.click_js(right, "[data-tab=location]")


def share_of(png, colour, fuzz="3%"):
    """The share (0..1) of the picture's pixels within `fuzz` of `colour`."""
    done = subprocess.run(["convert", png, "-alpha", "off", "-fuzz", fuzz, "-fill", "black",
                           "+opaque", colour, "-fill", "white", "-opaque", colour, "-format",
                           "%[fx:mean]", "info:"], capture_output=True, text=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr))
    return float(done.stdout.strip())


LOCATION = """(function () {
  function text(sel) { var e = document.querySelector(sel); return e ? e.textContent : null; }
  return {crs: text('[data-loc=crs]'), source: text('[data-loc=source]'),
          badge: text('[data-loc=badge]'), centre: text('[data-loc=centre]'),
          map: text('[data-loc=map-missing]'), context: text('[data-loc=context-status]'),
          toggle: !!document.querySelector('input[name=context3d]')};
})()"""


SEED = """(function (key, url, template, tiles, bytes) {
  window.__georefSeeded = false;
  localStorage.setItem(key, url);
  localStorage.setItem('gis-tile-template', template);
  var raw = atob(bytes), body = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; i++) body[i] = raw.charCodeAt(i);
  caches.open('gis-tiles-v1').then(function (cache) {
    return Promise.all(tiles.map(function (t) {
      var u = template.replace('{z}', t[0]).replace('{x}', t[1]).replace('{y}', t[2]);
      return cache.put(u, new Response(body.slice()));
    }));
  }).then(function () { window.__georefSeeded = true; },
          function (e) { window.__georefSeeded = 'failed: ' + e; });
  return true;
})(%s, %s, %s, %s, %s)"""


def tiles_near(lat, lon, zoom=14, reach=3):
    """The zoom-14 tiles within `reach` tiles of the point, as [z, x, y]."""
    n = 2 ** zoom
    x = int((lon + 180) / 360 * n)
    rad = math.radians(lat)
    y = int((1 - math.log(math.tan(rad) + 1 / math.cos(rad)) / math.pi) / 2 * n)
    for dx in range(-reach, reach + 1):
        for dy in range(-reach, reach + 1):
            yield [zoom, x + dx, y + dy]


CLEAR_SCALE = """(function () {
  var input = document.querySelector('input[name=loc-scale]');
  input.value = '';
  input.dispatchEvent(new Event('input', {bubbles: true}));
  return true;
})()"""


def location(right):
    return right.evaluate(LOCATION) or {}


def set_context(right, on):
    check(right.evaluate("(function () { var b = document.querySelector('input[name=context3d]');"
                         " if (!b) return false; if (b.checked !== %s) b.click(); return true;"
                         " })()" % ("true" if on else "false")), "no Map in 3D view switch")


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    model = os.path.join(os.path.abspath(args.models), UTM)
    service = TileService()
    # The light theme: the ground takes the light table's colour.
    program, _, left = tree.start_on(args.program, work, model,
                                     env={"QUOVIX_NATIVE_TEST_START_THEME": "light"})
    pages = [left]
    try:
        right = wait_for(lambda: tree.page_of(program, "right"), "the right page")
        pages.append(right)
        right.evaluate("window.localStorage.removeItem(%s), true" % json.dumps(TILES_KEY))
        open_location_tab(left, right)
        shown = wait_for(lambda: (lambda v: v if v.get("centre") and "," in v["centre"]
                                  else None)(location(right)), "the resolved centre", timeout=60)
        check(shown["crs"] == "EPSG:25832", "the CRS reads %r" % shown["crs"])
        check(shown["source"] == "IfcMapConversion", "the source reads %r" % shown["source"])
        check(shown["badge"] == "LoGeoRef 50", "the level reads %r" % shown["badge"])
        lat, lon = (float(v) for v in shown["centre"].split(","))
        check(abs(lat - 49.09555) < 1e-4 and abs(lon - 8.43368) < 1e-4,
              "the centre reads %r" % shown["centre"])
        check(shown["map"] and "Map style URL" in shown["map"],
              "the mini-map does not name its setting: %r" % shown["map"])
        check(shown["toggle"], "no Map in 3D view switch in the native layout")
        time.sleep(1.0)
        print("location: %s, %s, %s, centre %s: %s" % (
            shown["crs"], shown["source"], shown["badge"], shown["centre"],
            viewer.capture(work, "location.png")))

        # No tile service: the view names the setting, nothing is fetched.
        set_context(right, True)
        status = wait_for(lambda: location(right).get("context"), "the context status", 30)
        check("Vector tiles (TileJSON) URL" in status, "without a service it reads %r" % status)
        check(service.hits == [], "fetched without a setting: %r" % service.hits)
        print("no service: %r, nothing fetched" % status)

        # The sample writes Scale 1000 for millimetres onto metres (the inverse of the unit
        # ratio), which taken at its word shrinks the map a million times; the user clears it
        # in the editor, as one would, and applies.
        tree.click_js(right, "[data-loc=edit]")
        wait_for(lambda: right.evaluate("!!document.querySelector('input[name=loc-scale]')"),
                 "the editor", 30)
        right.evaluate(CLEAR_SCALE)
        tree.click_js(right, "[data-loc=apply]")
        edited = wait_for(lambda: (lambda v: v if v.get("crs") else None)(location(right)),
                          "the edited georeference shown", 30)
        check(edited["badge"] == "LoGeoRef 50", "after Apply the level reads %r" % edited["badge"])
        print("applied without the file's scale: %r" % edited)
        before = viewer.capture(work, "before.png")
        base = share_of(before, GROUND)
        # The pages' security policy lets them reach no other origin, so the tiles the service
        # would give are put in the page's tile cache under the service's addresses: the
        # controller, the tile loader, the builder and the native meshes run as with a service.
        template = service.url + "/t/{z}/{x}/{y}.pbf"
        right.evaluate(SEED % (json.dumps(TILES_KEY), json.dumps(service.url + "/tiles.json"),
                               json.dumps(template), json.dumps(list(tiles_near(lat, lon))),
                               json.dumps(base64.b64encode(land_tile()).decode())))
        wait_for(lambda: right.evaluate("window.__georefSeeded"), "the seeded tile cache", 30)
        set_context(right, False)
        set_context(right, True)
        wait_for(lambda: (lambda v: v if v.get("context") is None else None)(location(right)),
                 "the context map built", 60)
        time.sleep(3.0)
        shot = viewer.capture(work, "map.png")
        on = share_of(shot, GROUND)
        print("ground %s: %.3f of the screen before, %.3f with the map: %s" % (
            GROUND, base, on, shot))
        check(on > base + 0.05, "the map did not turn the viewport to %s" % GROUND)
        check(location(right).get("context") is None,
              "the context map reports %r" % location(right).get("context"))

        set_context(right, False)
        time.sleep(3.0)
        off = viewer.capture(work, "off.png")
        back = share_of(off, GROUND)
        print("switched off: %.3f of the screen: %s" % (back, off))
        check(back < base + 0.01, "the ground stayed after switching off")
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()
        service.close()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (UTM,)))
