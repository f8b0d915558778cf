#!/usr/bin/env python3
"""The native viewer window under Wayland: the viewport subsurface below the panel pages.

Run with its own session bus (CTest does); the script starts its own compositor, a headless
weston drawing with pixman, on a socket and runtime folder of its own inside --work:
    dbus-run-session -- python3 native_wayland_smoke.py \
        --program build/.../quovix-desktop --work /tmp/native-wayland-smoke [--weston PATH]

With QUOVIX_NATIVE_RENDERER=1, QUOVIX_NATIVE_LAYOUT=app and QUOVIX_NATIVE_TEST_START_THEME=dark,
on lavapipe, with GDK_BACKEND=wayland:
1. The log says "native renderer started: 1400x900 @ 1.00x; web/native/web = 44/1312/44 px" and
   that the first frame was presented.
2. A screenshot of the compositor (weston-screenshooter, allowed by weston's --debug; saved as
   wayland-viewer.png) shows #14161A, each channel within 1, over exactly a 1312 x 776
   rectangle: the window's place on weston's desktop is not known, so the rectangle is found
   (the bounding box of the long dark runs) and must be uniform but for the view cube's square
   in its bottom-right corner; the panel pages, not that colour, are around it.
3. "native_spike_set_panel" {side "left", open true}, called from a panel page, logs 404/952/44;
   the next screenshot (wayland-left-open.png) shows the dark rectangle 952 x 776 with its right
   and bottom edges where they were, and the left panel's page over the 360 px it gave up.
Without a Vulkan driver, or when weston will not start, the smoke is skipped (exit status 77).
"""

import argparse
import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402  (fresh_config: the licence accepted; free_port)
import native_viewer_smoke as viewer  # noqa: E402  (Program, the picture checks, the log lines)

SKIP = 77
WESTON_START_TIMEOUT = 20.0
SHOT_TIMEOUT = 30.0
DARK = viewer.DARK
# The view cube's square at scale 1: its side and its distance from the viewport's edges.
CUBE_SIDE = 76
CUBE_MARGIN = 12
FIRST_FRAME_LINE = "native renderer first frame presented"
VIEWPORT_AT = (44, 92)  # the viewport's place in the window's content, logical pixels
VIEWPORT_SIZE = (1312, 776)
LEFT_OPEN_WIDTH = 952
LEFT_COLLAPSED_LINE = "native renderer left panel collapsed"
# A row of the viewport is a run of at least this many dark pixels; a page's dark details and
# weston's panel are no such runs.
MIN_RUN = 200
# sun_path of a unix socket holds 108 bytes, its terminating zero included.
SOCKET_PATH_MAX = 107
PR_SET_PDEATHSIG = 1

check = viewer.check
wait_for = viewer.wait_for
SmokeFailure = viewer.SmokeFailure


class WestonWontStart(Exception):
    pass


def die_with_parent():
    """In the child before exec: SIGTERM when this script dies, so that a test killed on its
    time-out leaves no compositor behind (the program then loses its display and ends too)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        pass


class Weston:
    """A headless weston of this smoke's own, on `socket` in `runtime` (mode 0700)."""

    def __init__(self, executable, work):
        self.executable = executable
        self.work = work
        self.runtime = os.path.join(work, "xdg-runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)  # whatever the umask
        self.socket = "quovix-smoke-%d" % os.getpid()
        self.shots = os.path.join(work, "shots")
        os.makedirs(self.shots)
        self.log_path = os.path.join(work, "weston.log")
        self.out = open(os.path.join(work, "weston.out"), "w")
        self.process = None

    def start(self):
        """Returns once weston listens on its socket; WestonWontStart otherwise."""
        path = os.path.join(self.runtime, self.socket)
        if len(path.encode()) > SOCKET_PATH_MAX:
            raise WestonWontStart("the socket path is too long for a unix socket: " + path)
        env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"):
            env.pop(var, None)
        env["XDG_RUNTIME_DIR"] = self.runtime
        # --use-pixman: the headless backend draws nothing otherwise, and a screenshot would
        # never be answered. --debug: weston-screenshooter may take a shot. --idle-time=0: the
        # shell never fades the output out however long a slow machine takes.
        command = [self.executable, "--backend=headless-backend.so", "--socket=" + self.socket,
                   "--width=1920", "--height=1080", "--use-pixman", "--debug", "--no-config",
                   "--idle-time=0", "--log=" + self.log_path]
        try:
            self.process = subprocess.Popen(command, env=env, cwd=self.work, stdout=self.out,
                                            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        except OSError as error:
            raise WestonWontStart(str(error))
        deadline = time.monotonic() + WESTON_START_TIMEOUT
        while not os.path.exists(path):
            if self.process.poll() is not None:
                raise WestonWontStart("it ended with status %d: %s" %
                                      (self.process.returncode, self.last_log_line()))
            if time.monotonic() > deadline:
                raise WestonWontStart("no socket %s after %d s: %s" %
                                      (path, WESTON_START_TIMEOUT, self.last_log_line()))
            time.sleep(0.1)

    def last_log_line(self):
        for name in (self.log_path, self.out.name):
            try:
                with open(name, errors="replace") as f:
                    lines = [line.strip() for line in f if line.strip()]
            except OSError:
                continue
            if lines:
                return lines[-1]
        return "nothing logged"

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket}

    def screenshot(self, path):
        """The whole output, saved at `path`."""
        check(self.process.poll() is None, "weston ended: " + self.last_log_line())
        for old in glob.glob(os.path.join(self.shots, "*.png")):
            os.remove(old)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(self.client_env())
        try:
            done = subprocess.run(["weston-screenshooter"], env=env, cwd=self.shots,
                                  capture_output=True, text=True, timeout=SHOT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("weston-screenshooter gave no shot within %d s" % SHOT_TIMEOUT)
        shots = glob.glob(os.path.join(self.shots, "*.png"))
        check(done.returncode == 0 and len(shots) == 1,
              "weston-screenshooter failed (status %d): %s" % (done.returncode,
                                                               done.stderr.strip()))
        shutil.move(shots[0], path)
        return path

    def stop(self):
        viewer.eula_smoke.end_process(self.process)
        self.out.close()


def dark_mask(png):
    """The picture's width and height, and one byte per pixel: 1 where it is #14161A (each
    channel within 1), 0 elsewhere."""
    done = subprocess.run(["convert", png, "-depth", "8", "-format", "%w %h\n", "-write",
                           "info:-", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read %s: %s" % (png, done.stderr.decode(errors="replace")))
    head, pixels = done.stdout.split(b"\n", 1)
    width, height = (int(v) for v in head.split())
    check(len(pixels) == width * height * 3, "%s: %d bytes of pixels for %dx%d" %
          (png, len(pixels), width, height))
    masks = []
    for channel in range(3):
        wanted = bytes(1 if abs(v - DARK[channel]) <= 1 else 0 for v in range(256))
        masks.append(int.from_bytes(pixels[channel::3].translate(wanted), "little"))
    mask = (masks[0] & masks[1] & masks[2]).to_bytes(width * height, "little")
    return width, height, mask


def dark_rectangle(png):
    """The bounding box (x, y, width, height) of the picture's long dark runs, and whether every
    pixel inside it is dark; None without any such run."""
    width, height, mask = dark_mask(png)
    run = re.compile(b"\x01{%d,}" % MIN_RUN)
    left, top, right, bottom = width, height, -1, -1
    for y in range(height):
        for found in run.finditer(mask, y * width, (y + 1) * width):
            left = min(left, found.start() - y * width)
            right = max(right, found.end() - y * width)
            top = min(top, y)
            bottom = max(bottom, y + 1)
    if right < 0:
        return None
    # Uniform but for the view cube's square, 76 px wide and 12 px in from the bottom right.
    cube_x, cube_y = right - CUBE_MARGIN - CUBE_SIDE, bottom - CUBE_MARGIN - CUBE_SIDE

    # And but for the welcome lettering's band about the middle (viewer.viewport_is_dark).
    inset, half = viewer.LETTERING_INSET, viewer.LETTERING_HALF_HEIGHT
    middle = (top + bottom) // 2

    def dark_row(y):
        row = mask[y * width + left:y * width + right]
        if cube_y <= y < cube_y + CUBE_SIDE:
            row = row[:cube_x - left] + row[cube_x - left + CUBE_SIDE:]
        if middle - half <= y < middle + half:
            row = row[:inset] + row[len(row) - inset:]
        return row == b"\x01" * len(row)
    uniform = all(dark_row(y) for y in range(top, bottom))
    return (left, top, right - left, bottom - top), uniform


class Screen:
    """The compositor's screenshots, and what the last one that did not fit showed."""

    def __init__(self, weston, program, work):
        self.weston = weston
        self.program = program
        self.work = work
        self.last = "no screenshot yet"

    def shows(self, name, size, pages, right_edge=None):
        """The shot (`name` in the work folder) and its dark rectangle when that rectangle is
        uniform, `size` big (and ends at `right_edge` when given, a (right, bottom) pair) and
        `pages` (what, (x, y, w, h) from the rectangle's top left corner) show a page; None
        otherwise."""
        check(self.program.alive(), "the program ended")
        shot = self.weston.screenshot(os.path.join(self.work, name))
        found = dark_rectangle(shot)
        if not found:
            self.last = "no dark rectangle"
            return None
        (x, y, w, h), uniform = found
        self.last = "the dark bounding box is %d x %d at (%d, %d)%s" % (
            w, h, x, y, "" if uniform else ", not uniform")
        if not uniform or (w, h) != size:
            return None
        if right_edge is not None and (x + w, y + h) != right_edge:
            self.last += "; it should end at %s, as before" % (right_edge,)
            return None
        for what, (px, py, pw, ph) in pages:
            if not viewer.shows_a_page(shot, x + px, y + py, pw, ph, what):
                self.last += "; %s shows no page" % what
                return None
        return shot, (x, y, w, h)

    def wait(self, what, timeout, *args, **kwargs):
        try:
            return wait_for(lambda: self.shows(*args, **kwargs), what, timeout=timeout)
        except SmokeFailure as failure:
            raise SmokeFailure("%s (%s)" % (failure, self.last))


def around(viewport_width):
    """The panel pages around a viewport `viewport_width` wide at the left rail's right (the
    right panel collapsed to its rail), each a rectangle from the viewport's top left corner."""
    vx, vy = VIEWPORT_AT
    left = vx + VIEWPORT_SIZE[0] - viewport_width  # the left panel's width, rail included
    width = left + viewport_width + 44
    return (("the left panel", (-left, -vy + 48, left, 820)),
            ("the right rail", (viewport_width, -vy + 48, 44, 820)),
            ("the top strip", (-left, -vy, width, 48)),
            ("the tools strip", (0, -44, viewport_width, 44)),
            ("the status strip", (-left, VIEWPORT_SIZE[1], width, 32)))


def run_smoke(args, weston):
    work = args.work
    program = viewer.Program(args.program, work, mode_smoke.free_port(), env={
        **weston.client_env(),
        "GDK_BACKEND": "wayland",
        "DISPLAY": None,  # nothing may fall back to an X server
    })
    try:
        wait_for(lambda: viewer.START_LINE in program.log_text() or not program.alive(),
                 "the start line in the log")
        check(program.alive(), "the program ended at start")
        wait_for(lambda: FIRST_FRAME_LINE in program.log_text() or not program.alive(),
                 "the first frame in the log")
        check(program.alive(), "the program ended after its start")
        print("log: the start line and the first frame presented")

        screen = Screen(weston, program, work)
        shot, (x, y, w, h) = screen.wait(
            "the viewport to show #14161A with the panel pages around it", viewer.START_TIMEOUT,
            "wayland-viewer.png", VIEWPORT_SIZE, around(VIEWPORT_SIZE[0]))
        print("viewport #14161A, %d x %d at (%d, %d) on the output, panels around it: %s"
              % (w, h, x, y, shot))

        # The left page tells the layout its own state once it has booted (collapsed: no model
        # is open); a panel opened before that would be closed again by it.
        wait_for(lambda: LEFT_COLLAPSED_LINE in program.log_text(), "the left page's own panel state")
        page = wait_for(lambda: viewer._page(program), "a page to call commands from")
        reply = page.call("native_spike_set_panel", {"side": "left", "open": True})
        check(reply == {"ok": None}, "native_spike_set_panel answered %r" % (reply,))
        wait_for(lambda: viewer.OPENED_LINE in program.log_text(), "the panel line in the log")
        page.close()

        shot, (ox, oy, ow, oh) = screen.wait(
            "the viewport to give the open left panel its room", 30,
            "wayland-left-open.png", (LEFT_OPEN_WIDTH, VIEWPORT_SIZE[1]), around(LEFT_OPEN_WIDTH),
            right_edge=(x + w, y + h))
        print("left panel open: the viewport %d x %d at (%d, %d), its left edge %d px further "
              "right, its right edge kept: %s" % (ow, oh, ox, oy, ox - x, shot))
        check(program.alive(), "the program ended")
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--weston", default="weston")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    for tool in (args.weston, "weston-screenshooter", "convert"):
        if not shutil.which(tool):
            print("SKIPPED: %s is not installed" % tool)
            return SKIP
    if not viewer.vulkan_available():
        print("SKIPPED: no Vulkan driver")
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    mode_smoke.fresh_config(args.work)
    weston = Weston(args.weston, args.work)
    try:
        weston.start()
        run_smoke(args, weston)
    except WestonWontStart as reason:
        print("SKIPPED: weston will not start: %s" % reason)
        return SKIP
    except Exception as failure:  # the helpers of the other smokes raise their own failures
        print("FAILED: %s (logs in %s)" % (failure, args.work))
        return 1
    finally:
        weston.stop()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
