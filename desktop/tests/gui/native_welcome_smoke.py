#!/usr/bin/env python3
"""The welcome lettering of the empty native viewport, on the real program, in both themes.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_welcome_smoke.py --program build/.../quovix-desktop --work /tmp/welcome

On lavapipe, in the application layout, started without a file, once for
QUOVIX_NATIVE_TEST_START_THEME=dark and once for light:
1. The first frame is presented and the screen (import -window root, welcome-THEME.png) shows
   the lettering in the viewport's middle band and the theme's clear colour above it.
2. The title's band: its most frequent colour other than the background covers at least 2,000
   pixels and reads accent blue: the accent's bytes (31, 97, 230) taken as linear and scaled by
   one light factor for all three channels, in the surface's sRGB bytes, each within 2.
3. The help lines below it are not accent blue: the help text has its own colour per theme.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, main)

ACCENT_LINEAR = tuple(v / 255 for v in (31, 97, 230))
BACKGROUNDS = {"dark": (0x14, 0x16, 0x1A), "light": (0xF5, 0xF6, 0xF8)}
FRAME_LINE = "native renderer first frame presented"
# The viewport in the 1400 x 900 application layout, in window pixels.
VIEW_X, VIEW_Y, VIEW_W, VIEW_H = 44, 92, 1312, 776
# The title's line (64 px) sits 90 to 140 px above the middle at this size; the help lines
# (14 px) 40 to 120 px below it.
TITLE_BAND = (-140, -90)
HELP_BAND = (40, 120)

check = viewer.check


def encode(c):
    c = min(max(c, 0.0), 1.0)
    return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055


def decode(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def accent_shown(light):
    return tuple(round(255 * encode(a * light)) for a in ACCENT_LINEAR)


def reads_accent(rgb):
    """The accent scaled by the light the blue channel tells, and whether rgb is that (±2)."""
    light = decode(rgb[2] / 255) / ACCENT_LINEAR[2]
    expected = accent_shown(light)
    return expected, light > 0.5 and all(abs(rgb[c] - expected[c]) <= 2 for c in range(3))


def histogram(png, x, y, width, height):
    """(count, (r, g, b)) of every colour in the rectangle, most frequent first."""
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                           "+repage", "-depth", "8", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr.decode(errors="replace")))
    counts = {}
    data = done.stdout
    for i in range(0, len(data) - 2, 3):
        key = (data[i], data[i + 1], data[i + 2])
        counts[key] = counts.get(key, 0) + 1
    return sorted(((n, rgb) for rgb, n in counts.items()), reverse=True)


def near(a, b, tolerance):
    return all(abs(a[c] - b[c]) <= tolerance for c in range(3))


def one_theme(args, theme):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), theme))
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_TEST_START_THEME": theme})
    background = BACKGROUNDS[theme]
    try:
        viewer.wait_for(lambda: FRAME_LINE in program.log_text() or not program.alive(),
                        "the first frame line in the log")
        check(program.alive(), "the program ended at start")
        _, ox, oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        middle = oy + VIEW_Y + VIEW_H // 2

        def lettering_shown():
            shot = viewer.capture(work, "welcome-%s.png" % theme)
            top = histogram(shot, ox + VIEW_X, oy + VIEW_Y, VIEW_W, 200)
            if not near(top[0][1], background, 1) or top[0][0] < VIEW_W * 200 * 0.99:
                return None
            title = histogram(shot, ox + VIEW_X, middle + TITLE_BAND[0], VIEW_W,
                              TITLE_BAND[1] - TITLE_BAND[0])
            if len(title) < 2 or not near(title[0][1], background, 1):
                return None
            return shot, title
        shot, title = viewer.wait_for(lettering_shown, "the lettering on the %s background" % theme)
        count, cap = title[1]
        expected, accent = reads_accent(cap)
        check(count >= 2000, "the title's colour %r covers only %d pixels" % (cap, count))
        check(accent, "the title reads %r, not the accent blue %r" % (cap, expected))
        help_lines = histogram(shot, ox + VIEW_X, middle + HELP_BAND[0], VIEW_W,
                               HELP_BAND[1] - HELP_BAND[0])
        check(len(help_lines) >= 2, "no help lines below the title")
        help_count, help_color = help_lines[1]
        check(not reads_accent(help_color)[1],
              "the help lines read accent blue %r too" % (help_color,))
        print("%s: the title reads %r (accent blue, expected %r) over %d pixels, the help lines "
              "%r: %s" % (theme, cap, expected, count, help_color, shot))
    finally:
        program.stop()


def run_smoke(args):
    for theme in ("dark", "light"):
        one_theme(args, theme)


if __name__ == "__main__":
    sys.exit(viewer.main(run_smoke))
