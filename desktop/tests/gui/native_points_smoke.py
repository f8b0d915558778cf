#!/usr/bin/env python3
"""Point clouds in the real program's native viewer: a scan opens, draws, is picked and recoloured.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_points_smoke.py --program build/.../quovix-desktop --work /tmp/points \
        --scans ../shared/pointclouds

On lavapipe, in the application layout, with las/simple.laz named on the command line:
1. The log and the status read "Scan ready: 1065 / 1065 points (full resolution)"; the viewport
   shows at least 1,000 pixels unlike its corner's background (scan.png).
2. The Points tool's window opens from the tools strip; its size slider makes the points 6 px.
   A click on a pixel the ray cast finds on the scan selects it: the hub's "selection" names it
   and the points turn the selection's orange (selected.png).
3. With the selection cleared, the tool's Height colour button writes mode 1 into
   "native.pointStyle" (its size kept) and the points take the elevation ramp: many pixels where
   blue leads red and many where red and green lead blue, which scan colours do not give
   (height.png). Its "Fixed colour" button writes mode 4 and draws every point grey-blue
   (fixed.png).
4. An IFCX file written here, whose one node carries a binary_compressed PCD payload of 1,600
   orange points, opens in place of the scan and draws them (ifcx.png).
5. e57/bad-crc.e57, opened as the Open button opens a picked file, is refused with
   "bad-crc.e57 could not be opened: E57: ..." in the answer the button shows; the window stays
   usable: the IFCX points are still drawn and a page still reads the camera (refused.png).
Without the point clouds or a Vulkan driver the smoke is skipped (exit status 77).
"""

import base64
import colorsys
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, hub_value, VIEWPORT)
import native_navigation_smoke as navigation  # noqa: E402  (ok, xdotool, settled_pose)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, fresh_work, _page)

check = viewer.check
SmokeFailure = viewer.SmokeFailure
SIMPLE = os.path.join("las", "simple.laz")
BAD_CRC = os.path.join("e57", "bad-crc.e57")
READY = "Scan ready: 1065 / 1065 points (full resolution)"
TOOLS_URL = keys.TOOLS_URL
POINTS_URL = "quovix://localhost/index.html?panel=tool&tool=points"
LOAD_WAIT = 120.0
# The IFCX scan: a 40 x 40 grid, 0.25 m apart, of one orange.
GRID = 40
ORANGE = (0xF0, 0x80, 0x10)


def viewport_pixels(png, box):
    """The viewport's pixels as (r, g, b) tuples; `box` is its rectangle on the screen."""
    x, y, w, h = box
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr))
    data = done.stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)], w


def unlike_corner(pixels, least=24):
    """The pixels whose channels differ from the top-left corner's by more than `least` (sum)."""
    corner = pixels[0]
    return [(i, p) for i, p in enumerate(pixels)
            if sum(abs(p[c] - corner[c]) for c in range(3)) > least]


def orange(pixels):
    """The pixels of an orange hue (15 to 45 degrees, saturated, not dark): eye-dome lighting
    darkens a point's rim, so its hue is what is compared, not its value."""
    n = 0
    for r, g, b in pixels:
        h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
        n += 15 / 360 <= h <= 45 / 360 and s > 0.4 and v > 0.2
    return n


def lzf_literals(data):
    """`data` as LZF literal runs only (a control byte of run length - 1, then up to 32 bytes):
    valid LZF that any decompressor reads back."""
    out = bytearray()
    for i in range(0, len(data), 32):
        run = data[i:i + 32]
        out.append(len(run) - 1)
        out += run
    return bytes(out)


def compressed_pcd():
    """A binary_compressed PCD of the orange grid: the columns x, y, z and rgb one after another,
    compressed, after their compressed and decompressed sizes."""
    xs, ys, zs = [], [], []
    for j in range(GRID):
        for i in range(GRID):
            xs.append(i * 0.25)
            ys.append(j * 0.25)
            zs.append(0.02 * ((i + j) % 5))
    rgb = (ORANGE[0] << 16) | (ORANGE[1] << 8) | ORANGE[2]
    n = GRID * GRID
    columns = (struct.pack("<%df" % n, *xs) + struct.pack("<%df" % n, *ys) +
               struct.pack("<%df" % n, *zs) + struct.pack("<%dI" % n, *([rgb] * n)))
    body = lzf_literals(columns)
    header = ("VERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\n"
              "WIDTH %d\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\nDATA binary_compressed\n"
              % (n, n)).encode()
    return header + struct.pack("<II", len(body), len(columns)) + body


def write_ifcx(path):
    """A site that owns one scan node whose points are the compressed PCD, base64 encoded."""
    data = [
        {"path": "site", "children": {"scan": "cloud"},
         "attributes": {"bsi::ifc::class": {"code": "IfcSite"}, "bsi::ifc::name": "Survey site"}},
        {"path": "cloud",
         "attributes": {"bsi::ifc::name": "Survey",
                        "pcd::base64": base64.b64encode(compressed_pcd()).decode()}},
    ]
    with open(path, "w") as f:
        json.dump({"header": {"ifcxVersion": "ifcx_alpha", "author": "points smoke"},
                   "data": data}, f)


def wait_for(predicate, what, timeout=keys.KEY_WAIT):
    return viewer.wait_for(predicate, what, timeout=timeout)


def set_control(page, selector, value):
    """Sets an input of the tool window as a user's change does."""
    done = page.evaluate(
        "(() => { const e = document.querySelector(%s); if (!e) return false; e.value = %s;"
        " e.dispatchEvent(new Event('input', {bubbles: true}));"
        " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"
        % (json.dumps(selector), json.dumps(value)))
    check(done, "no %s in the Points window" % selector)


def choose_mode(page, label):
    """Clicks the colour mode button that reads `label`, as a user does; gives its mode."""
    mode = page.evaluate(
        "(() => { const b = [...document.querySelectorAll('[data-native-points] [data-point-mode]')]"
        ".find(b => b.textContent === %s); if (!b) return null; b.click();"
        " return Number(b.dataset.pointMode); })()" % json.dumps(label))
    check(mode is not None, "no %r colour button in the Points window" % label)
    return mode


def fixed_hue(p):
    """The hue of the renderer's fixed colour (about 210 degrees, a little saturated)."""
    h, s, v = colorsys.rgb_to_hsv(*(c / 255 for c in p))
    return 190 / 360 <= h <= 235 / 360 and s > 0.08


def point_style(page):
    return keys.hub_value(page, "native.pointStyle") or {}


def open_and_wait(page, program, path, line):
    """Opens `path` in place of what is open, as the Open button does, until the log has `line`."""
    count = program.log_text().count(line)
    reply = page.call("native_open_paths", {"paths": [path], "add": False}, timeout=60)
    check(isinstance(reply, dict) and (reply.get("ok") or {}).get("queued") == 1,
          "%s was not queued: %r" % (path, reply))
    wait_for(lambda: program.log_text().count(line) > count, "the log line %r" % line,
             timeout=LOAD_WAIT)


def pick_pixel(page, pixels, width, box, ox, oy):
    """A drawn pixel, near the middle of the drawn ones, that the ray cast finds on the scan;
    its window position and the hit."""
    drawn = unlike_corner(pixels, 60)
    check(drawn, "no point drawn to click on")
    mx = sum(i % width for i, _ in drawn) / len(drawn)
    my = sum(i // width for i, _ in drawn) / len(drawn)
    drawn.sort(key=lambda ip: (ip[0] % width - mx) ** 2 + (ip[0] // width - my) ** 2)
    for i, _ in drawn[:400:8]:
        at = (box[0] - ox + i % width, box[1] - oy + i // width)
        hit = navigation.ok(page.call("native_spike_raycast", {"x": at[0], "y": at[1]}),
                            "native_spike_raycast")
        if hit is not None:
            return at, hit
    raise SmokeFailure("the ray cast finds nothing under the drawn points")


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    shots = os.path.abspath(args.shots) if args.shots else work
    os.makedirs(shots, exist_ok=True)
    scan = os.path.join(os.path.abspath(args.scans), SIMPLE)
    bad = os.path.join(os.path.abspath(args.scans), BAD_CRC)
    ifcx = os.path.join(work, "compressed-scan.ifcx")
    write_ifcx(ifcx)
    # The files the smoke opens later ride on the command line: a page may open only paths the
    # user named or picked.
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(scan, ifcx, bad))
    pages = []
    try:
        keys.app_layout_started(program)
        _, ox, oy = wait_for(viewer.viewer_window, "the viewer window", viewer.START_TIMEOUT)
        vx, vy, vw, vh = keys.VIEWPORT
        box = (ox + vx, oy + vy, vw, vh)

        # 1. Loaded whole and drawn.
        wait_for(lambda: "native load status ready: " + READY in program.log_text(),
                 "the ready status", LOAD_WAIT)
        check("native scan ready: %s \u2014 1065 / 1065 points (full resolution)" % scan
              in program.log_text(), "the loader's ready line names other counts")
        page = wait_for(lambda: viewer._page(program), "a page to call commands from")
        pages.append(page)
        png = keys.shot(shots, "scan.png")
        pixels, width = viewport_pixels(png, box)
        drawn = len(unlike_corner(pixels))
        print("%s: %d viewport pixels unlike the corner" % (READY, drawn))
        check(drawn >= 1000, "only %d viewport pixels show the scan" % drawn)

        # 2. The Points window, bigger points, a click on one.
        tools = wait_for(lambda: viewer._page(program, TOOLS_URL), "the tools strip's page")
        pages.append(tools)
        check(tools.evaluate("(() => { const b = document.querySelector("
                             "'[data-native-points-open]'); if (!b) return false; b.click();"
                             " return true; })()"), "no Points button on the tools strip")
        window = wait_for(lambda: viewer._page(program, POINTS_URL), "the Points window")
        pages.append(window)
        wait_for(lambda: window.evaluate(
            "document.querySelectorAll('[data-native-points] [data-point-mode]').length === 5"
            " && !document.querySelector('select')"), "the Points window's controls")
        set_control(window, '[data-native-points] [data-point-size]', "6")
        wait_for(lambda: point_style(page).get("size") == 6, "the point size 6 in the hub")
        png = keys.shot(shots, "big.png")
        pixels, width = viewport_pixels(png, box)
        at, hit = pick_pixel(page, pixels, width, box, ox, oy)
        print("ray at %r: %s" % (at, json.dumps(hit)))
        before = keys.hub_value(page, "selection")
        navigation.xdotool("mousemove", str(ox + at[0]), str(oy + at[1]))
        time.sleep(0.5)
        navigation.xdotool("click", "1")
        selected = wait_for(lambda: (lambda s: s if s and s.get("selectedId") is not None
                                     else None)(keys.hub_value(page, "selection")),
                            "the hub's selection to follow the click")
        print("selection: %s" % json.dumps(selected))
        check(selected.get("selectedId") == hit.get("entity"),
              "the click selected %r, the ray found %r" % (selected, hit))
        unselected = orange(pixels)
        png = keys.shot(shots, "selected.png")
        pixels, _ = viewport_pixels(png, box)
        tinted = orange(pixels)
        print("orange pixels: %d before the click, %d after" % (unselected, tinted))
        check(tinted >= 1000 and tinted > 3 * unselected,
              "the selected scan is not tinted orange: %d then %d pixels" % (unselected, tinted))

        # 3. Height mode.
        navigation.ok(page.call("shared_state_set", {"key": "selection", "value": before}),
                      "shared_state_set")
        wait_for(lambda: (keys.hub_value(page, "selection") or {}).get("selectedId") is None,
                 "the selection cleared")
        png = keys.shot(shots, "colours.png")
        pixels, _ = viewport_pixels(png, box)

        def ramp(pixels):
            blue = sum(1 for r, g, b in pixels if b > r + 60)
            warm = sum(1 for r, g, b in pixels if r > b + 60 and g > b + 20)
            return blue, warm
        scan_ramp = ramp(pixels)
        check(choose_mode(window, "Height") == 1, "the Height button is not mode 1")
        wait_for(lambda: point_style(page).get("mode") == 1, "mode 1 in the hub")
        check(point_style(page).get("size") == 6, "the mode change lost the size: %r" %
              point_style(page))
        png = keys.shot(shots, "height.png")
        pixels, _ = viewport_pixels(png, box)
        height_ramp = ramp(pixels)
        print("blue-led and warm pixels: scan colours %r, height %r" % (scan_ramp, height_ramp))
        check(height_ramp[0] >= 1000 and height_ramp[1] >= 200,
              "the height ramp gives %r blue and warm pixels" % (height_ramp,))
        check(height_ramp[0] > 2 * scan_ramp[0] + 100 or height_ramp[1] > 2 * scan_ramp[1] + 100,
              "the colours did not change with the mode: %r then %r" % (scan_ramp, height_ramp))
        # The buttons' labels name the renderer's modes: "Fixed colour" draws every point in the
        # one grey-blue (the points' rims, blended with the background, may not).
        check(choose_mode(window, "Fixed colour") == 4, "the Fixed colour button is not mode 4")
        wait_for(lambda: point_style(page).get("mode") == 4, "mode 4 for Fixed colour")
        png = keys.shot(shots, "fixed.png")
        pixels, _ = viewport_pixels(png, box)
        drawn = [p for _, p in unlike_corner(pixels, 60)]
        blue_grey = sum(1 for p in drawn if fixed_hue(p))
        print("fixed colour: %d of %d drawn pixels grey-blue" % (blue_grey, len(drawn)))
        check(drawn and blue_grey >= 0.75 * len(drawn),
              "Fixed colour draws %d of %d pixels grey-blue" % (blue_grey, len(drawn)))
        check(choose_mode(window, "Scan colour") == 0, "the Scan colour button is not mode 0")
        wait_for(lambda: point_style(page).get("mode") == 0, "mode 0 in the hub")

        # 4. The IFCX scan.
        open_and_wait(page, program, ifcx, "native model ready: path=" + ifcx)
        ready = [line for line in program.log_text().splitlines()
                 if "native model ready: path=" + ifcx in line]
        check(ready and "vertices=%d;" % (GRID * GRID) in ready[-1],
              "the IFCX load did not deliver %d points: %r" % (GRID * GRID, ready))
        png = keys.shot(shots, "ifcx.png")
        pixels, _ = viewport_pixels(png, box)
        grid = orange(pixels)
        print("IFCX scan: %s; %d orange pixels" % (ready[-1].split("] ", 1)[-1], grid))
        check(grid >= 1000, "the IFCX scan shows %d orange pixels" % grid)

        # 5. The damaged E57: refused before anything is replaced, the reader's words in the answer
        # the Open button shows.
        reply = page.call("native_open_paths", {"paths": [bad], "add": False}, timeout=60)
        error = reply.get("error", "") if isinstance(reply, dict) else ""
        print("bad-crc.e57: %s" % error)
        check("bad-crc.e57 could not be opened: E57: " in error,
              "bad-crc.e57 answered %r" % (reply,))
        check(program.alive(), "the program ended after the refusal")
        navigation.settled_pose(page)
        png = keys.shot(shots, "refused.png")
        pixels, _ = viewport_pixels(png, box)
        still = orange(pixels)
        check(still >= 1000, "the IFCX scan is gone after the refusal (%d pixels)" % still)
        print("after the refusal: the window answers, %d orange pixels" % still)
    finally:
        for p in pages:
            p.close()
        program.stop()


def main():
    return viewer.smoke_main(
        run_smoke, (("--scans", {"required": True}), ("--shots", {"default": ""})),
        lambda args: None if all(os.path.isfile(os.path.join(args.scans, f))
                                 for f in (SIMPLE, BAD_CRC))
        else "no point clouds in " + args.scans)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(main())
