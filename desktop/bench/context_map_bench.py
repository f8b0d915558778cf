#!/usr/bin/env python3
"""The surrounding map's hand-over to the native viewport, as a user meets it: "Map in 3D view"
switched on for the UTM georeferencing sample over a dense block of tiles.

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
        python3 desktop/bench/context_map_bench.py --program build/release/desktop/quovix-desktop \\
        --models ../shared/ifc/samples-ifc4x3 --work /tmp/context-map-bench [--rounds 3]

The tiles (a 40 x 40 grid of buildings on a street grid and a park, cut into zoom-14 vector
tiles here) go into the page's tile cache, as in the georeference smoke; the map is then switched
off and on `--rounds` times. The page's timeline gives the build and the add command's send to
reply; the program's log gives the payload's size, its reading and when the renderer has the
meshes on the device; a far look at the block goes to dense.png in `--work`. Prints
`name: value` lines (ms, MB), medians over the rounds:
- load_average: the 1-minute load when the timing starts (the machine is shared);
- context_tiles, context_features, context_meshes, context_triangles;
- context_build_ms: the meshes built on the page (one task);
- context_add_payload_mb: the JSON the add command carries;
- context_add_reply_ms: the page's send to the command's reply;
- context_add_native_read_ms: the program's reading of the payload (inside the reply);
- context_add_uploaded_ms: the page's send to the renderer's batch on the device;
- context_renderer_batch_ms: the renderer's rebuild and upload of the context batch.
Exit status 77 without a Vulkan driver or the sample.
"""

import argparse
import base64
import datetime
import json
import math
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import native_georef_smoke as georef  # noqa: E402  (TileService, varint, field, zigzag, ...)
import native_tree_smoke as tree  # noqa: E402  (start_on, page_of, open_panel, click_js)
import native_viewer_smoke as viewer  # noqa: E402  (fresh_work, sample_models_main)

check = georef.check
wait_for = tree.wait_for
EXTENT = 4096
ZOOM = 14
SITE = (49.095551, 8.43368)  # the sample's origin, lat and lon

ADD_LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d\.\d{3})\].*native context meshes "
                      r"add: (\d+) meshes, (\d+) triangles, (\d+) bytes, read in ([\d.]+) ms")
BATCH_LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d\.\d{3})\].*native context "
                        r"batch: (\d+) meshes, (\d+) triangles uploaded in ([\d.]+) ms")


def at(e, n):
    """Metres east and north of the site as lon, lat."""
    lat, lon = SITE
    return (lon + e / (111_320 * math.cos(math.radians(lat))), lat + n / 111_320)


def world_px(lon, lat):
    """Web Mercator pixels of the zoom level's tiles, EXTENT to a tile."""
    n = 2 ** ZOOM * EXTENT
    rad = math.radians(lat)
    return ((lon + 180) / 360 * n,
            (1 - math.log(math.tan(rad) + 1 / math.cos(rad)) / math.pi) / 2 * n)


def dense_block():
    """Layer name to [(properties, kind, points)]: kind "polygon" (a box's two corners) or
    "line" (its two ends), in world pixels."""
    def px(e, n):
        return world_px(*at(e, n))

    buildings, roads = [], []
    for i in range(-20, 20):
        for j in range(-20, 20):
            buildings.append(({"render_height": 10 + ((i * j) & 15)}, "polygon",
                              (px(i * 30 - 9, j * 30 - 9), px(i * 30 + 9, j * 30 + 9))))
        roads.append(({"class": "primary" if i % 4 == 0 else "minor"}, "line",
                      (px(i * 30 + 15, -700), px(i * 30 + 15, 700))))
        roads.append(({"class": "service"}, "line", (px(-700, i * 30 + 15), px(700, i * 30 + 15))))
    park = [({}, "polygon", (px(-480, 220), px(-320, 380)))]
    return {"building": buildings, "transportation": roads, "park": park}


def clip(kind, points, tx, ty):
    """The feature's geometry commands in tile (tx, ty), or None when it misses the tile. Boxes
    and lines run along the axes, so clipping is an interval intersection."""
    (x0, y0), (x1, y1) = [(x - tx * EXTENT, y - ty * EXTENT) for x, y in points]
    lo_x, hi_x = sorted((x0, x1))
    lo_y, hi_y = sorted((y0, y1))
    if kind == "line":
        if lo_x == hi_x or abs(hi_x - lo_x) < 1e-6:  # north-south
            if not 0 <= lo_x <= EXTENT:
                return None
        elif not 0 <= lo_y <= EXTENT:
            return None
    lo_x, hi_x = max(lo_x, 0), min(hi_x, EXTENT)
    lo_y, hi_y = max(lo_y, 0), min(hi_y, EXTENT)
    if lo_x > hi_x or lo_y > hi_y or (kind == "polygon" and (lo_x == hi_x or lo_y == hi_y)):
        return None
    r = lambda v: int(round(v))  # noqa: E731
    if kind == "line":
        ring = [(r(lo_x), r(lo_y)), (r(hi_x), r(hi_y))]
    else:
        # Clockwise on the screen (y down): an outer ring.
        ring = [(r(lo_x), r(lo_y)), (r(hi_x), r(lo_y)), (r(hi_x), r(hi_y)), (r(lo_x), r(hi_y))]
    geometry = [1 | (1 << 3), georef.zigzag(ring[0][0]), georef.zigzag(ring[0][1]),
                2 | ((len(ring) - 1) << 3)]
    x, y = ring[0]
    for qx, qy in ring[1:]:
        geometry += [georef.zigzag(qx - x), georef.zigzag(qy - y)]
        x, y = qx, qy
    if kind == "polygon":
        geometry.append(7 | (1 << 3))
    return geometry


def encode_tile(layers, tx, ty):
    """The vector tile of (tx, ty), or None when nothing reaches it."""
    out = b""
    for name, features in layers.items():
        keys, values, encoded = [], [], b""
        for props, kind, points in features:
            geometry = clip(kind, points, tx, ty)
            if geometry is None:
                continue
            tags = []
            for k, v in props.items():
                if k not in keys:
                    keys.append(k)
                if v not in values:
                    values.append(v)
                tags += [keys.index(k), values.index(v)]
            packed = b"".join(georef.varint(g) for g in geometry)
            body = (georef.field(2, 2, b"".join(georef.varint(t) for t in tags)) +
                    georef.field(3, 0, 3 if kind == "polygon" else 2) +
                    georef.field(4, 2, packed))
            encoded += georef.field(2, 2, body)
        if not encoded:
            continue
        value_bytes = b"".join(
            georef.field(4, 2, georef.field(1, 2, v.encode()) if isinstance(v, str)
                         else georef.field(5, 0, v)) for v in values)
        layer = (georef.field(15, 0, 2) + georef.field(1, 2, name.encode()) + encoded +
                 b"".join(georef.field(3, 2, k.encode()) for k in keys) + value_bytes +
                 georef.field(5, 0, EXTENT))
        out += georef.field(3, 2, layer)
    return out or None


SEED = """(function (key, url, template, tiles) {
  window.__georefSeeded = false;
  localStorage.setItem(key, url);
  localStorage.setItem('gis-tile-template', template);
  caches.open('gis-tiles-v1').then(function (cache) {
    return Promise.all(tiles.map(function (t) {
      var raw = atob(t[3]), body = new Uint8Array(raw.length);
      for (var i = 0; i < raw.length; i++) body[i] = raw.charCodeAt(i);
      var u = template.replace('{z}', t[0]).replace('{x}', t[1]).replace('{y}', t[2]);
      return cache.put(u, new Response(body));
    }));
  }).then(function () { window.__georefSeeded = true; },
          function (e) { window.__georefSeeded = 'failed: ' + e; });
  return true;
})(%s, %s, %s, %s)"""

MEASURES = """(function () {
  function one(name) {
    var e = performance.getEntriesByName(name, 'measure').pop();
    return e ? {start: performance.timeOrigin + e.startTime, ms: e.duration, detail: e.detail}
             : null;
  }
  return {build: one('context-map build'), add: one('context-map add')};
})()"""


def log_epoch_ms(day, clock):
    """A log line's local time as milliseconds since the epoch."""
    stamp = datetime.datetime.strptime(day + " " + clock, "%Y-%m-%d %H:%M:%S.%f")
    return time.mktime(stamp.timetuple()) * 1000.0 + stamp.microsecond / 1000.0


def lines_of(program, pattern):
    return [m for m in (pattern.match(l) for l in program.log_text().splitlines()) if m]


def run_bench(args):
    work = viewer.fresh_work(args.work)
    model = os.path.join(os.path.abspath(args.models), georef.UTM)
    service = georef.TileService()
    program, _, left = tree.start_on(args.program, work, model,
                                     env={"QUOVIX_NATIVE_TEST_START_THEME": "light"})
    pages = [left]
    try:
        right = wait_for(lambda: tree.page_of(program, "right"), "the right page")
        pages.append(right)
        georef.open_location_tab(left, right)
        wait_for(lambda: (lambda v: v if v.get("centre") else None)(georef.location(right)),
                 "the resolved centre", timeout=60)
        # As in the smoke: the sample's Scale is cleared, else the map shrinks a million times.
        tree.click_js(right, "[data-loc=edit]")
        wait_for(lambda: right.evaluate("!!document.querySelector('input[name=loc-scale]')"),
                 "the editor", 30)
        right.evaluate(georef.CLEAR_SCALE)
        tree.click_js(right, "[data-loc=apply]")
        wait_for(lambda: (lambda v: v if v.get("crs") else None)(georef.location(right)),
                 "the edited georeference shown", 30)

        layers = dense_block()
        template = service.url + "/t/{z}/{x}/{y}.pbf"
        seeded = []
        for z, x, y in georef.tiles_near(*SITE, zoom=ZOOM):
            body = encode_tile(layers, x, y)
            if body:
                seeded.append([z, x, y, base64.b64encode(body).decode()])
        right.evaluate(SEED % (json.dumps(georef.TILES_KEY), json.dumps(service.url +
                               "/tiles.json"), json.dumps(template), json.dumps(seeded)))
        wait_for(lambda: right.evaluate("window.__georefSeeded"), "the seeded tile cache", 30)
        check(right.evaluate("window.__georefSeeded") is True, "the tile cache was not seeded")

        print("load_average: %.2f" % os.getloadavg()[0])
        rounds = []
        for _ in range(args.rounds):
            georef.set_context(right, False)
            time.sleep(1.0)
            adds = len(lines_of(program, ADD_LINE))
            batches = len(lines_of(program, BATCH_LINE))
            georef.set_context(right, True)
            wait_for(lambda: (lambda v: v if v.get("context") is None and
                              right.evaluate("!!performance.getEntriesByName("
                                             "'context-map add', 'measure').length") else None)(
                georef.location(right)), "the context map built", 60)
            added = wait_for(lambda: lines_of(program, ADD_LINE)[adds:] or None,
                             "the add in the log", 30)[0]
            batch = wait_for(lambda: lines_of(program, BATCH_LINE)[batches:] or None,
                             "the context batch in the log", 30)[0]
            page = right.evaluate(MEASURES)
            check(page["add"] and page["build"], "no timeline figures: %r" % page)
            detail = page["add"]["detail"]
            check(int(added.group(3)) == detail["meshes"] and
                  int(added.group(4)) == detail["triangles"],
                  "the program read %s meshes, %s triangles; the page sent %r" % (
                      added.group(3), added.group(4), detail))
            rounds.append({
                "detail": detail,
                "build": page["build"]["ms"],
                "mb": int(added.group(5)) / 2 ** 20,
                "reply": page["add"]["ms"],
                "read": float(added.group(6)),
                "uploaded": log_epoch_ms(batch.group(1), batch.group(2)) - page["add"]["start"],
                "batch": float(batch.group(5)),
            })
            # The next round starts from the cleared page timeline.
            right.evaluate("performance.clearMeasures('context-map add'), true")
        # A look at the block from twenty times farther out than the model's fit.
        pose = left.call("native_spike_camera_pose_get", {}, timeout=60).get("ok")
        check(pose, "no camera pose")
        far = dict(pose, eye=[t + 20 * (e - t) for e, t in zip(pose["eye"], pose["target"])])
        left.call("native_spike_camera_pose_set", {"pose": far}, timeout=60)
        time.sleep(3.0)
        print("screenshot: %s" % viewer.capture(work, "dense.png"))
        check(program.alive(), "the program ended")
    finally:
        for p in pages:
            p.close()
        program.stop()
        service.close()

    d = rounds[-1]["detail"]
    for key in ("tiles", "features", "meshes", "triangles"):
        print("context_%s: %d" % (key, d[key]))
    med = lambda k: statistics.median(r[k] for r in rounds)  # noqa: E731
    print("context_build_ms: %.1f" % med("build"))
    print("context_add_payload_mb: %.2f" % med("mb"))
    print("context_add_reply_ms: %.1f" % med("reply"))
    print("context_add_native_read_ms: %.1f" % med("read"))
    print("context_add_uploaded_ms: %.1f" % med("uploaded"))
    print("context_renderer_batch_ms: %.1f" % med("batch"))
    print("context_add_reply_ms_rounds: %s" % " ".join("%.1f" % r["reply"] for r in rounds))
    print("load_average_end: %.2f" % os.getloadavg()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--models", required=True)
    parser.add_argument("--work", default="/tmp/context-map-bench")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.models, georef.UTM)):
        print("the sample %s is missing" % georef.UTM)
        return 77
    run_bench(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
