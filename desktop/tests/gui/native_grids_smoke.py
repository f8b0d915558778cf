#!/usr/bin/env python3
"""Structural grid axes set through the grid call show over the house, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_grids_smoke.py --program build/.../quovix-desktop \
        --work /tmp/grids-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, unlit and without antialiasing, the
program started on the model; commands called from a page:
1. "native_grids_set" for the house (its renderer number, path, scene and the renderer's
   revision, read from the hub) with one bucket of axes in the model's own coordinates: four
   along y at x = -4.5, -1.5, 1.5, 4.5 and three along x at y = -2, 2.5, 7, at z = 0, each tagged at its
   end; a call for another scene fails with "Grid model was removed or replaced" and one with a
   repeated key with "Invalid or oversized grid overlay". The bucket is shown through the hub's
   "native.grids.controls", and the top view is set orthographically 12 m above the house.
2. In the screenshot (grids-dark.png) the pixels on each axis along y, sampled between the
   crossings, read the dark theme's line colour: the bytes (235, 240, 247) taken as linear,
   (246, 248, 251) on the sRGB frame, within 1.
3. The hub's theme set to "light" rebuilds the lines: in grids-light.png the same pixels read
   (31, 41, 56) taken as linear, within 1.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose, ok, linear_to_srgb)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, pixels, FRAME_LINE)
import native_section_smoke as section  # noqa: E402  (to_scene, rgb_at)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

KEY = "structural grid"
AXES_ALONG_Y = (-4.5, -1.5, 1.5, 4.5)  # x of each axis, from y = -3 to 8
AXES_ALONG_X = (-2.0, 2.5, 7.0)  # y of each axis, from x = -8 to 8
# Where each axis along y is sampled: between the crossings and away from the tags.
SAMPLES_Y = (-1.0, 0.0, 1.0, 3.5, 4.5, 5.5)
VIEW_TARGET = (0.0, 2.5, 0.0)
VIEW_HEIGHT = 12.0
SHOTS = ("grids-dark.png", "grids-light.png")
# The line colours as bytes taken as linear values, and what the sRGB frame shows of them.
DARK_LINES = (235, 240, 247)
LIGHT_LINES = (31, 41, 56)
TOLERANCE = 1
# Of the pixels sampled, the share that must read the colour (a line a pixel wide may fall
# between two columns at a sample).
MIN_SHARE = 0.9

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok


def on_screen(colour):
    return tuple(navigation.linear_to_srgb(c / 255.0) for c in colour)


def grid_bucket():
    lines, labels = [], []
    for i, x in enumerate(AXES_ALONG_Y):
        lines += [[x, -3.0, 0.0], [x, 8.0, 0.0]]
        labels.append({"content": "ABCD"[i], "pos": [x, 8.4, 0.0]})
    for i, y in enumerate(AXES_ALONG_X):
        lines += [[-8.0, y, 0.0], [8.0, y, 0.0]]
        labels.append({"content": str(i + 1), "pos": [-5.0, y + 0.4, 0.0]})
    return {"key": KEY, "label": "Grid", "lines": lines, "labels": labels}


def the_house(page):
    """The grid call's model arguments: the registry's record and the renderer's revision."""
    last = {}

    def held():
        snapshot = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
        # Each entry is {"rev", "kind", "value"}.
        models = (snapshot.get("models") or {}).get("value") or []
        drawn = (snapshot.get("renderer.models") or {}).get("value") or []
        last.update(models=models, drawn=drawn, keys=sorted(snapshot))
        if len(models) != 1 or not drawn:
            return None
        number = models[0]["modelIndex"] + 1
        revisions = [m["revision"] for m in drawn if m.get("id") == number]
        return (number, models[0]["path"], models[0]["scene"], revisions[0]) if revisions else None
    try:
        return viewer.wait_for(held, "the house in the registry and the renderer")
    except SmokeFailure:
        raise SmokeFailure("the hub never held the house: models %r, renderer models %r, keys %r"
                           % (last.get("models"), last.get("drawn"), last.get("keys")))


def set_grids(page, viewport):
    number, path, scene, revision = the_house(page)
    args = {"model": number, "path": path, "scene": scene, "revision": revision,
            "buckets": [grid_bucket()]}
    stale = page.call("native_grids_set", dict(args, scene=scene + 1))
    check(stale == {"error": "Grid model was removed or replaced"},
          "a call for another scene answered %r" % (stale,))
    twice = page.call("native_grids_set", dict(args, buckets=[grid_bucket(), grid_bucket()]))
    check(twice == {"error": "Invalid or oversized grid overlay"},
          "a repeated key answered %r" % (twice,))
    ok(page.call("native_grids_set", args), "native_grids_set")
    ok(page.call("shared_state_set", {"key": "native.grids.controls",
                                      "value": {"visible": [KEY]}}), "shared_state_set")
    capture = ok(page.call("native_bcf_capture", timeout=30), "native_bcf_capture")
    origin = capture.get("scene", {}).get("origin") or [0.0, 0.0, 0.0]
    top = navigation.settled_pose(page)
    target = section.to_scene(VIEW_TARGET, origin)
    pose = {"version": 1, "coordinateSpace": "ifc-local-z-up",
            "eye": [target[0], target[1], target[2] + VIEW_HEIGHT], "target": target,
            "verticalFovRadians": top["verticalFovRadians"], "projection": "orthographic",
            "viewport": viewport}
    navigation.set_pose(page, pose)
    print("grids set for model %d (%s, scene %d, revision %d); the federation origin %r" %
          (number, path, scene, revision, origin))
    return origin, navigation.settled_pose(page)


def sample_pixels(pose, origin):
    """The pixel (column, row) of each sample on the axes along y, seen from straight above
    (+x to the right, +y up the screen)."""
    width, height = pose["viewport"]["width"], pose["viewport"]["height"]
    target = pose["target"]
    half_h = math.dist(pose["eye"], target) * math.tan(pose["verticalFovRadians"] / 2.0)
    half_w = half_h * width / height
    out = []
    for x in AXES_ALONG_Y:
        for y in SAMPLES_Y:
            sx, sy, _ = section.to_scene((x, y, 0.0), origin)
            out.append((int((0.5 + (sx - target[0]) / (2.0 * half_w)) * width),
                        int((0.5 - (sy - target[1]) / (2.0 * half_h)) * height)))
    inside = [(x, y) for x, y in out if 2 <= x < width - 2 and 0 <= y < height]
    check(len(inside) == len(out), "samples %r fall outside the %dx%d viewport" %
          (sorted(set(out) - set(inside)), width, height))
    return out


def near(a, b):
    return all(abs(a[i] - b[i]) <= TOLERANCE for i in range(3))


def lines_read(page, work, name, samples, want):
    """The screenshot once the sampled pixels read `want` (a pixel counts when one within two
    columns of it does), with the share that did."""
    path = os.path.join(work, name)
    last = {}

    def shown():
        info = ok(page.call("native_spike_screenshot", {"path": path}, timeout=30),
                  "native_spike_screenshot")
        width = info["width"]
        data = opened.pixels(path, (0, 0, width, info["height"]))
        hits, misses = 0, []
        for x, y in samples:
            seen = [section.rgb_at(data, width, x + dx, y) for dx in range(-2, 3)]
            if any(near(c, want) for c in seen):
                hits += 1
            else:
                misses.append(((x, y), seen[2]))
        last.update(hits=hits, misses=misses)
        return hits if hits >= MIN_SHARE * len(samples) else None
    try:
        hits = viewer.wait_for(shown, "the grid lines in %s" % name, timeout=30)
    except SmokeFailure:
        raise SmokeFailure("%s: %d of %d samples read %r; first misses %r" %
                           (name, last.get("hits", 0), len(samples), want,
                            last.get("misses", [])[:5]))
    print("%s: %d of %d samples on the axes read %r" % (path, hits, len(samples), want))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    config = viewer.config_dir(work)
    # Unlit and one sample a pixel, so that a line pixel shows the line's own colour.
    with open(os.path.join(config, "native-renderer.json"), "w") as f:
        f.write('{"unlit": true, "antialiasing": "off"}')
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic",
                                  "QUOVIX_NATIVE_TEST_START_THEME": "dark"},
                             args=(os.path.abspath(args.model),
                                   *(os.path.join(work, s) for s in SHOTS)))
    page = None
    try:
        window, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
        frame = opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()),
                                "the first frame")
        x, width, height = (int(v) for v in frame.groups())
        opened.shot_of_model(program, work, (ox + x, oy, width, height), "house.png", 1)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        viewport = navigation.settled_pose(page)["viewport"]

        # 1.
        origin, pose = set_grids(page, viewport)
        samples = sample_pixels(pose, origin)
        # 2.
        dark = on_screen(DARK_LINES)
        check(near(dark, (246, 248, 251)), "the dark lines would show %r" % (dark,))
        lines_read(page, work, SHOTS[0], samples, dark)
        # 3.
        ok(page.call("shared_state_set", {"key": "theme", "value": "light"}), "shared_state_set")
        lines_read(page, work, SHOTS[1], samples, on_screen(LIGHT_LINES))
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
