#!/usr/bin/env python3
"""The view cube in the native viewport's bottom-right corner: drawn, hovered and clicked.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_view_cube_smoke.py --program build/.../quovix-desktop \
        --work /tmp/view-cube-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, the program started on the model; from
the view the load leaves:
1. In the square of side round(76 x s), round(12 x s) in from the viewport's bottom-right corner,
   every pixel whose centre the cube's hit test puts on a face differs from the background the
   square shows outside the cube's silhouette.
2. With the pointer on the front face (face 0) the face shows the hover fill #5B8CFF (within 2,
   in the surface's sRGB bytes).
3. A click there turns the camera to the front view: the eye lies due -Y of the target.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (Program on a model, loaded, FRAME_LINE)
import native_viewer_smoke as viewer  # noqa: E402  (capture, viewer_window, _page)
import native_navigation_smoke as navigation  # noqa: E402  (settled_pose)

SIDE = 76
MARGIN = 12
HOVER_FILL = (0x5B, 0x8C, 0xFF)
FRONT = 0
# The widgets' camera: eye 11.7 from the origin, 18.4 degrees of vertical field, near 1, far 20.
EYE_DISTANCE = 11.7
FOCAL = 6.174186
NEAR = 1.0
FAR = 20.0

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    check(done.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), done.stderr))


def angles(pose):
    d = [pose["eye"][i] - pose["target"][i] for i in range(3)]
    length = math.sqrt(sum(c * c for c in d))
    return math.atan2(d[1], d[0]), math.asin(max(-1.0, min(1.0, d[2] / length))), d


# ---- the cube's hit test, as the renderer does it -------------------------------------------


def widget_matrix(yaw, pitch):
    """Row-major 4 x 4 view-projection of the widgets."""
    sp, cp = math.sin(pitch), math.cos(pitch)
    if abs(abs(pitch) - math.pi / 2) <= 1e-6:
        sp, cp = (1.0 if pitch > 0 else -1.0), 0.0
    cy, sy = math.cos(yaw), math.sin(yaw)
    eye = [EYE_DISTANCE * cp * cy, EYE_DISTANCE * cp * sy, EYE_DISTANCE * sp]
    up = [-cy * sp, -sy * sp, cp]

    def unit(v):
        n = math.sqrt(sum(c * c for c in v))
        return [c / n for c in v]

    def cross(a, b):
        return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

    def dot(a, b):
        return sum(a[i] * b[i] for i in range(3))
    f = unit([-c for c in eye])
    s = unit(cross(f, up))
    u = cross(s, f)
    view = [s + [-dot(s, eye)], u + [-dot(u, eye)], [-c for c in f] + [dot(f, eye)],
            [0.0, 0.0, 0.0, 1.0]]
    proj = [[FOCAL, 0, 0, 0], [0, FOCAL, 0, 0], [0, 0, FAR / (NEAR - FAR), NEAR * FAR / (NEAR - FAR)],
            [0, 0, -1, 0]]
    return [[sum(proj[r][k] * view[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def inverse(m):
    """Gauss-Jordan inverse of a 4 x 4 matrix."""
    a = [row[:] + [1.0 if i == j else 0.0 for j in range(4)] for i, row in enumerate(m)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(4):
            if r != col:
                k = a[r][col]
                a[r] = [a[r][j] - k * a[col][j] for j in range(8)]
    return [row[4:] for row in a]


def unproject(inv, x, y, z):
    p = [sum(inv[r][c] * v for c, v in enumerate((x, y, z, 1.0))) for r in range(4)]
    return [p[i] / p[3] for i in range(3)]


def face_and_uv(square, inv, px, py):
    """The cube face under pixel position (px, py) and the front face's uv there, or None."""
    x, y, size = square
    if px < x or px >= x + size or py < y or py >= y + size:
        return None
    nx = (px - x) / size * 2 - 1
    ny = 1 - (py - y) / size * 2
    o = unproject(inv, nx, ny, 0.0)
    far = unproject(inv, nx, ny, 1.0)
    d = [far[i] - o[i] for i in range(3)]
    n = math.sqrt(sum(c * c for c in d))
    d = [c / n for c in d]
    entry, leave, face = -math.inf, math.inf, None
    for axis in range(3):
        if abs(d[axis]) < 1e-8:
            if abs(o[axis]) > 1:
                return None
            continue
        t1 = (-1 - o[axis]) / d[axis]
        t2 = (1 - o[axis]) / d[axis]
        if min(t1, t2) > entry:
            entry = min(t1, t2)
            sign = 1 if d[axis] <= 0 else -1
            face = {(0, 1): 2, (0, -1): 3, (1, 1): 1, (1, -1): 0, (2, 1): 4, (2, -1): 5}[
                (axis, sign)]
        leave = min(leave, max(t1, t2))
    if face is None or entry > leave or leave < 0:
        return None
    hit = [o[i] + d[i] * entry for i in range(3)]
    return face, ((hit[0] + 1) / 2, (1 - hit[2]) / 2)


# ---- the smoke ------------------------------------------------------------------------------


def square_pixels(shot, square):
    x, y, size = square
    data = opened.pixels(shot, (x, y, size, size))
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def differs(a, b):
    return sum(abs(a[i] - b[i]) for i in range(3))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    program = opened.Program(args.program, work, os.path.abspath(args.model))
    page = None
    try:
        window, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
        frame = opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()),
                                "the first frame")
        x, width, height = (int(v) for v in frame.groups())
        box = (ox + x, oy, width, height)
        opened.shot_of_model(program, work, box, "house.png", 1)
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        pose = navigation.settled_pose(page)
        yaw, pitch, _ = angles(pose)
        scale = 1.0
        side, margin = round(SIDE * scale), round(MARGIN * scale)
        # The diagnostic layout's viewport fills the window's height between the side panels.
        square = (x + width - margin - side, height - margin - side, side)
        screen = (ox + square[0], oy + square[1], side)
        print("load view: yaw %.4f, pitch %.4f; the cube's square %r in the window" %
              (yaw, pitch, square))

        # 1. Drawn where the hit test finds a face.
        inv = inverse(widget_matrix(yaw, pitch))
        faces = {}
        for j in range(side):
            for i in range(side):
                hit = face_and_uv(square, inv, square[0] + i + 0.5, square[1] + j + 0.5)
                if hit:
                    faces[(i, j)] = hit
        check(len(faces) > side * side // 4, "the hit test finds only %d face pixels" % len(faces))
        shot = viewer.capture(work, "cube.png")
        seen = square_pixels(shot, screen)
        outside = [seen[j * side + i] for j in range(side) for i in range(side)
                   if (i, j) not in faces]
        check(outside, "the cube fills its whole square")
        background = max(set(outside), key=outside.count)
        same = [(i, j) for (i, j) in faces if differs(seen[j * side + i], background) == 0]
        print("%s: %d face pixels, background %r outside the silhouette, %d face pixels like it" %
              (shot, len(faces), background, len(same)))
        check(not same, "face pixels look like the background at %r" % same[:10])

        # 2. The pointer on the front face, above its label and inside its border.
        front = [(i, j, uv) for (i, j), (face, uv) in faces.items() if face == FRONT]
        check(front, "the front face is not in sight from the load view")
        i, j, uv = min(front, key=lambda p: (p[2][0] - 0.5) ** 2 + (p[2][1] - 0.2) ** 2)
        px, py = screen[0] + i, screen[1] + j
        print("front face at (%d, %d) of the square, uv (%.2f, %.2f)" % (i, j, uv[0], uv[1]))
        xdotool("mousemove", str(px), str(py))

        def hovered():
            shot = viewer.capture(work, "hover.png")
            pixel = tuple(opened.pixels(shot, (px, py, 1, 1)))
            close = all(abs(pixel[k] - HOVER_FILL[k]) <= 2 for k in range(3))
            return (shot, pixel) if close else None
        shot, pixel = opened.wait_for(hovered, "the front face to show the hover fill", timeout=20)
        print("%s: the hovered front face reads %r" % (shot, pixel))
        check(pixel != seen[j * side + i], "the hover changed nothing")

        # 3. The click turns the camera to the front view.
        xdotool("click", "1")

        def turned():
            yaw, pitch, d = angles(navigation.settled_pose(page))
            length = math.sqrt(sum(c * c for c in d))
            due = abs(d[0]) <= 1e-4 * length and abs(d[2]) <= 1e-4 * length and d[1] < 0
            return (yaw, pitch) if due else None
        yaw, pitch = opened.wait_for(turned, "the camera to look from due -Y", timeout=20)
        print("after the click: yaw %.4f, pitch %.4f" % (yaw, pitch))
        check(abs(yaw + math.pi / 2) < 1e-4 and abs(pitch) < 1e-4, "not the front view")
        viewer.capture(work, "front.png")
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
