#!/usr/bin/env python3
"""The native viewer window on the real program: viewport, panels around it, a panel opened, closed.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_viewer_smoke.py --program build/.../quovix-desktop --work /tmp/native-smoke

With QUOVIX_NATIVE_RENDERER=1, QUOVIX_NATIVE_LAYOUT=app and QUOVIX_NATIVE_TEST_START_THEME=dark,
on lavapipe:
1. The log says "native renderer started: 1400x900 @ 1.00x; web/native/web = 44/1312/44 px".
2. The screen (import -window root, saved as viewer.png) shows #14161A, each channel within 1,
   over the whole viewport (44, 92) 1312 x 776 but the view cube and the welcome lettering in
   its middle, and the panel pages, not that colour, around it.
3. "native_spike_set_panel" {side "left", open true}, called from a panel page as the page calls
   commands (through WebKit's remote inspector), logs 404/952/44, and the screen
   (left-open.png) follows: the viewport from x = 404, the left panel's page before it.
4. Closing the window as a window manager's close button does ends the program with status 0,
   and no start marker of the crash guard is left.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (request_close: the WM_DELETE_WINDOW message)
import mode_smoke  # noqa: E402  (Page: commands called from a page through the inspector)

SKIP = 77
# Generous: the program shows its window in seconds, but on a machine busy with other builds
# and tests it has taken over 90.
START_TIMEOUT = 180.0
DARK = (0x14, 0x16, 0x1A)
VIEWER_WINDOW_CLASS = "quovix-desktop"
START_LINE = "native renderer started: 1400x900 @ 1.00x; web/native/web = 44/1312/44 px"
OPENED_LINE = "native renderer left panel opened; web/native/web = 404/952/44 px"
START_MARKER = "native-backend-start.json"
# How long after its start a program that ends is taken to have been refused the display.
DISPLAY_REFUSAL_WINDOW = 3.0


SmokeFailure = eula_smoke.SmokeFailure
check = eula_smoke.check


def config_dir(work):
    """The program's configuration folder under a work folder."""
    return os.path.join(work, "config", "org.quovix.Desktop")


def accept_licence(work):
    """The licence accepted in the configuration of a work folder: without it a native start
    asks for it first."""
    os.makedirs(config_dir(work), exist_ok=True)
    with open(os.path.join(config_dir(work), "eula-accepted"), "w") as f:
        f.write("1")


def fresh_work(path):
    """An empty work folder whose configuration has the licence accepted; its absolute path."""
    work = os.path.abspath(path)
    shutil.rmtree(work, ignore_errors=True)
    accept_licence(work)
    return work


def wait_for(predicate, what, timeout=START_TIMEOUT):
    return eula_smoke.wait_for(predicate, what, timeout=timeout, period=0.25)


def vulkan_available():
    # vulkaninfo now and then fails to connect to a display that other clients reach (about
    # one run in ten under Xvfb here, more while the machine is busy, when three quick tries
    # all failed within 3 s); a driver that is there answers one of a few tries a second apart.
    for attempt in range(6):
        if attempt:
            time.sleep(1)
        try:
            done = subprocess.run(["vulkaninfo", "--summary"], capture_output=True, text=True,
                                  timeout=180)
        except (OSError, subprocess.TimeoutExpired):
            return False
        if done.returncode == 0 and "deviceName" in done.stdout:
            return True
    return False


def region(png, x, y, width, height, what):
    """Per-channel minimum, maximum and mean (0..255) of a rectangle of the picture."""
    fx = " ".join("%%[fx:round(255*%s.%s)]" % (stat, channel)
                  for stat in ("minima", "maxima", "mean") for channel in "rgb")
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                           "+repage", "-format", fx, "info:"], capture_output=True, text=True)
    check(done.returncode == 0, "cannot read %s of %s: %s" % (what, png, done.stderr))
    values = [int(v) for v in done.stdout.split()]
    return values[0:3], values[3:6], values[6:9]


def is_dark(png, x, y, width, height, what):
    low, high, _ = region(png, x, y, width, height, what)
    return all(abs(low[c] - DARK[c]) <= 1 and abs(high[c] - DARK[c]) <= 1 for c in range(3))


# The welcome lettering of the empty viewport: centred, 24 logical pixels in from its sides at
# most, its lines within 150 logical pixels above and below the middle.
LETTERING_INSET = 24
LETTERING_HALF_HEIGHT = 150


def viewport_is_dark(png, x, y, width, height, what, scale=1.0):
    """The empty viewport shows its clear colour everywhere but the view cube's square, which
    stands round(76 x scale) pixels wide, round(12 x scale) in from its bottom-right corner, and
    the welcome lettering's band about the middle, which shows the lettering."""
    side, margin = round(76 * scale), round(12 * scale)
    inset, half = round(LETTERING_INSET * scale), round(LETTERING_HALF_HEIGHT * scale)
    band_top, band_bottom = height // 2 - half, height // 2 + half
    row = height - margin - side
    return (is_dark(png, x, y, width, band_top, what) and
            is_dark(png, x, y + band_top, inset, 2 * half, what) and
            is_dark(png, x + width - inset, y + band_top, inset, 2 * half, what) and
            not is_dark(png, x + inset, y + band_top, width - 2 * inset, 2 * half, what) and
            is_dark(png, x, y + band_bottom, width, row - band_bottom, what) and
            is_dark(png, x, y + row, width - margin - side, margin + side, what) and
            is_dark(png, x, y + height - margin, width, margin, what))


def shows_a_page(png, x, y, width, height, what):
    """A panel page, not the viewport's clear colour all over (the pages of the dark theme are
    dark too, so only the clear colour's uniformity tells the viewport apart)."""
    return not is_dark(png, x, y, width, height, what)


def capture(work, name):
    path = os.path.join(work, name)
    done = subprocess.run(["import", "-window", "root", path], capture_output=True, text=True)
    check(done.returncode == 0, "import failed: " + done.stderr)
    return path


def log_paths(work):
    """The log files a program started in `work` keeps (not its standard output, program.log)."""
    return glob.glob(os.path.join(work, "data", "*", "logs", "*.log"))


def log_text(work):
    """Those files' text, one after another."""
    text = ""
    for path in log_paths(work):
        with open(path, errors="replace") as f:
            text += f.read()
    return text


def program_env(work, inspector_port=None, env=None):
    """The program's environment for a smoke: its own XDG folders under `work`, the native viewer,
    no switch of the caller's shell that would start something else; `env` changes it last (None
    removes). Without `inspector_port` the pages are not opened to the inspector."""
    out = dict(os.environ)
    for var in ("IFC_AUTO_OPEN", "QUOVIX_AUTO_SCROLL", "QUOVIX_SCREENSHOT", "GDK_BACKEND",
                "WAYLAND_DISPLAY", "QUOVIX_NATIVE_RENDERER_SMOKE"):
        out.pop(var, None)
    out.update({
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "NO_AT_BRIDGE": "1",
        "QUOVIX_NATIVE_RENDERER": "1",
        "QUOVIX_NATIVE_LAYOUT": "app",
        "QUOVIX_NATIVE_TEST_START_THEME": "dark",
    })
    if inspector_port is not None:
        out["QUOVIX_WEB_INSPECTOR"] = "1"
        out["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % inspector_port
    for var, value in (env or {}).items():
        if value is None:
            out.pop(var, None)
        else:
            out[var] = value
    return out


class Program:
    """The program on the native viewer; `env` changes its environment last (None removes).
    `until`, when given, ends the wait for a refused display as soon as it holds: a caller that
    watches for something the program does early (a start marker that lives for a second on a
    quick machine) would otherwise miss it behind that wait."""

    def __init__(self, path, work, inspector_port, env=None, args=(), until=None):
        self.path = path
        self.work = work
        self.port = inspector_port
        self.log = open(os.path.join(work, "program.log"), "w")
        self.env = program_env(work, inspector_port, env)
        self.process = self._started([path, *args], until)
        _programs.append(self)

    def _started(self, command, until=None):
        # A client now and then fails to connect to the Xvfb display that others reach (see
        # vulkan_available); the program then ends at once with GTK's "cannot open display",
        # and is started again, up to three times.
        for attempt in range(3):
            start = os.lseek(self.log.fileno(), 0, os.SEEK_CUR)
            process = subprocess.Popen(command, env=self.env, stdout=self.log,
                                       stderr=subprocess.STDOUT)
            deadline = time.monotonic() + DISPLAY_REFUSAL_WINDOW
            while process.poll() is None and time.monotonic() < deadline:
                if until is not None and until():
                    return process
                time.sleep(0.05)
            if process.poll() is None or attempt == 2:
                return process
            with open(self.log.name, "rb") as f:
                f.seek(start)
                if b"cannot open display" not in f.read():
                    return process
            print("the program could not open the display; starting it again")
            time.sleep(1)
        return process

    def alive(self):
        return self.process.poll() is None

    def log_text(self):
        return log_text(self.work)

    def markers(self):
        return glob.glob(os.path.join(self.work, "config", "**", START_MARKER), recursive=True)

    def stop(self):
        eula_smoke.end_process(self.process)
        self.log.close()


# Every program a test started, for the note a timed-out wait adds.
_programs = []


def _tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def _programs_note():
    """Each program's state, its output's last lines, and the viewer's windows mapped or not."""
    parts = []
    for program in _programs:
        code = program.process.poll()
        state = "still runs" if code is None else "ended with status %d" % code
        parts.append("the program in %s %s; its output ends:\n%s" %
                     (program.work, state, _tail(program.log.name)))
        for path in log_paths(program.work):
            parts.append("%s ends:\n%s" % (path, _tail(path)))
    if _programs:
        rc, out = eula_smoke.xdotool("search", "--class", VIEWER_WINDOW_CLASS)
        rc_shown, shown = eula_smoke.xdotool("search", "--onlyvisible", "--class",
                                             VIEWER_WINDOW_CLASS)
        visible = set(shown.split()) if rc_shown == 0 else set()
        windows = []
        for window in (out.split() if rc == 0 else []):
            try:
                x, y, width, height = eula_smoke.geometry(window)
                at = "%d x %d (+%d+%d)" % (width, height, x, y)
            except SmokeFailure:
                at = "no geometry"
            windows.append("%s %s, %s" % (window, at,
                                          "visible" if window in visible else "not visible"))
        parts.append("windows of class %s: %s" % (VIEWER_WINDOW_CLASS,
                                                   "; ".join(windows) or "none"))
    return "\n".join(parts)


eula_smoke.TIMEOUT_NOTES.append(_programs_note)


def viewer_window():
    rc, out = eula_smoke.xdotool("search", "--onlyvisible", "--class", VIEWER_WINDOW_CLASS)
    if rc != 0:
        return None
    for window in out.split():
        x, y, width, height = eula_smoke.geometry(window)
        if (width, height) == (1400, 900):
            return window, x, y
    return None


def run_smoke(args):
    work = fresh_work(args.work)
    program = Program(args.program, work, mode_smoke.free_port())
    try:
        wait_for(lambda: START_LINE in program.log_text() or not program.alive(),
                 "the start line in the log")
        check(program.alive(), "the program ended at start")
        window, ox, oy = wait_for(viewer_window, "the viewer window")

        # The viewport shows the first presented frame; the pages around it paint when loaded.
        strips = (("the left rail", (0, 48, 44, 820)), ("the right rail", (1356, 48, 44, 820)),
                  ("the top strip", (0, 0, 1400, 48)), ("the tools strip", (44, 48, 1312, 44)),
                  ("the status strip", (0, 868, 1400, 32)))

        def viewer_shown():
            shot = capture(work, "viewer.png")
            if not viewport_is_dark(shot, ox + 44, oy + 92, 1312, 776, "the viewport"):
                return None
            for what, (x, y, w, h) in strips:
                if not shows_a_page(shot, ox + x, oy + y, w, h, what):
                    return None
            return shot
        shot = wait_for(viewer_shown, "the viewport to show #14161A with the panel pages around")
        print("viewport #14161A at (44, 92) 1312 x 776, panels around it: " + shot)

        page = wait_for(lambda: _page(program), "a page to call commands from")
        reply = page.call("native_spike_set_panel", {"side": "left", "open": True})
        check(reply == {"ok": None}, "native_spike_set_panel answered %r" % (reply,))
        wait_for(lambda: OPENED_LINE in program.log_text(), "the panel line in the log")

        def follows():
            shot = capture(work, "left-open.png")
            return shot if (viewport_is_dark(shot, ox + 404, oy + 92, 952, 776, "the viewport") and
                            shows_a_page(shot, ox, oy + 48, 404, 820, "the left panel")) else None
        shot = wait_for(follows, "the screen to follow the open left panel", timeout=30)
        print("left panel open: viewport at x = 404, 952 wide: " + shot)
        page.close()

        eula_smoke.request_close(window)
        try:
            status = program.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program did not end after its window was closed")
        check(status == 0, "the program ended with status %d" % status)
        check(not program.markers(), "a start marker is left: %s" % program.markers())
        print("closed: status 0, no start marker")
    finally:
        program.stop()


def _page(program, url=mode_smoke.MAIN_URL):
    check(program.alive(), "the program ended")
    try:
        return mode_smoke.Page(program.port, url)
    except Exception:  # the inspector is not listening yet, or lists no page yet
        return None


def smoke_main(run, options=(), missing=lambda args: None):
    """The command line of a smoke: --program, --work and `options` (flag, add_argument keywords)
    pairs; skipped (77) when `missing(args)` names what is not there or without a Vulkan driver,
    else `run(args)`. The exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    for flag, keywords in options:
        parser.add_argument(flag, **keywords)
    args = parser.parse_args()
    absent = missing(args)
    if absent:
        print("SKIPPED: " + absent)
        return SKIP
    if not vulkan_available():
        print("SKIPPED: no Vulkan driver")
        return SKIP
    try:
        run(args)
    except Exception as failure:  # the helpers of the other smokes raise their own failures
        print("FAILED: %s (logs in %s)" % (failure, args.work))
        return 1
    print("PASSED")
    return 0


def sample_models_main(run, models):
    """`smoke_main` with --models, skipped unless every file of `models` is in that folder."""
    return smoke_main(run, (("--models", {"required": True}),), lambda args: None if all(
        os.path.isfile(os.path.join(args.models, m)) for m in models)
        else "no sample models in " + args.models)


def main(run=None):
    """Runs `run` (this smoke's own by default) with --program and --work; the exit status."""
    return smoke_main(run or run_smoke)


if __name__ == "__main__":
    sys.exit(main())
