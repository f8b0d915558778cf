#!/usr/bin/env python3
"""First start of quovix-desktop with an empty configuration, clicked through with xdotool.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 eula_smoke.py --program build/.../quovix-desktop --work /tmp/eula-smoke

1. A fresh start shows only the licence window, 720 x 640, titled "Quovix Desktop — Licence";
   "main" stays hidden. The window is captured as licence.png in the work folder, the whole
   screen as first-start-screen.png.
2. A second launch naming a file leaves "main" hidden and the licence focused.
3. "Accept & Continue" (found in the capture by its colour, clicked with xdotool) writes the flag
   file with exactly "1", closes the licence window and shows "main"; the web viewer there finds
   no WebGPU in the web view and hands over to the native viewer: one restart, after which the
   native viewer's window shows.
4. The next start shows the native viewer and no licence window.
5. From a fresh configuration again, "Decline & Exit" ends the program with status 0 and writes
   no flag file.
6. So does closing the licence window as a window manager's close button does (the
   WM_DELETE_WINDOW message).
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time

APP_ID = "org.quovix.Desktop"
LICENCE_TITLE = "Quovix Desktop — Licence"
MAIN_TITLE = "Quovix Desktop"
LICENCE_SIZE = (720, 640)
ACCEPT_COLOURS = {(0x2F, 0x6D, 0xF6)}  # the primary button, light and dark scheme alike
DECLINE_BORDERS = {(0xCF, 0xD4, 0xDC), (0x44, 0x48, 0x4F)}  # secondary button's border
START_TIMEOUT = 60.0
# The first start on a new X server and session bus waits longest when the machine is loaded
# (CI runs the other window tests beside this one).
FIRST_WINDOW_TIMEOUT = 120.0


class SmokeFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise SmokeFailure(message)


def end_process(process, timeout=10):
    """Asks a process still running to end (SIGTERM), and kills it after `timeout` seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return done.returncode, done.stdout.strip()


def windows_named(title, visible_only=True):
    args = ["search"]
    if visible_only:
        args.append("--onlyvisible")
    # A regular expression: anchored, so "Quovix Desktop" does not find the licence window.
    rc, out = xdotool(*args, "--name", "^" + title + "$")
    return out.split() if rc == 0 and out else []


# Called when a wait times out; what they give is added to the failure, so that a run that does
# not fail again when repeated still says what its programs were doing.
TIMEOUT_NOTES = []


def wait_for(predicate, what, timeout=START_TIMEOUT, period=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(period)
    notes = [note() for note in TIMEOUT_NOTES]
    raise SmokeFailure("timed out waiting for " + what + "".join("\n" + n for n in notes if n))


def licence_window(run, timeout=START_TIMEOUT):
    """The one licence window of `run`; fails at once when the program ended instead."""
    def shown():
        if run.process.poll() is not None:
            raise SmokeFailure("the program ended with status %d before its licence window showed"
                               % run.process.returncode)
        return windows_named(LICENCE_TITLE)

    try:
        licence = wait_for(shown, "the licence window", timeout)
    except SmokeFailure as failure:
        raise SmokeFailure("%s; the program still runs: %s" % (failure, threads_of(run.process.pid)))
    check(len(licence) == 1, "more than one licence window: %s" % licence)
    return licence[0]


def threads_of(pid):
    """Each thread of a running process by name, with what it waits on in the kernel."""
    described = []
    folder = "/proc/%d/task" % pid
    for tid in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        fields = []
        for name in ("comm", "wchan"):
            try:
                with open(os.path.join(folder, tid, name)) as f:
                    fields.append(f.read().strip() or "-")
            except OSError:
                fields.append("?")
        described.append("%s (%s)" % tuple(fields))
    return ", ".join(described) or "no threads readable"


def geometry(window):
    rc, out = xdotool("getwindowgeometry", "--shell", window)
    check(rc == 0, "no geometry for window " + window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def focused_window_name():
    rc, out = xdotool("getwindowfocus", "getwindowname")
    return out if rc == 0 else ""


def capture(path, box):
    """The screen area `box` (x, y, width, height) as a PNG at `path`, and its pixels."""
    x, y, w, h = box
    whole = path + ".root.png"
    subprocess.run(["import", "-window", "root", whole], check=True)
    subprocess.run(["convert", whole, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    os.remove(whole)
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    # P6 header: magic, width, height, maximum, each followed by one white-space byte.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    at += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[at:]


def find_box(image, colours, rows=None, max_x=None):
    """Bounding box (left, top, right, bottom) of the pixels in `colours`, or None."""
    width, height, data = image
    left = top = right = bottom = None
    first, last = rows if rows else (0, height - 1)
    for y in range(first, last + 1):
        row = data[y * width * 3:(y + 1) * width * 3]
        for x in range(0, (max_x if max_x is not None else width)):
            if (row[3 * x], row[3 * x + 1], row[3 * x + 2]) in colours:
                left = x if left is None else min(left, x)
                right = x if right is None else max(right, x)
                top = y if top is None else top
                bottom = y
    return None if left is None else (left, top, right, bottom)


def request_close(window):
    """Sends `window` the WM_DELETE_WINDOW message a window manager's close button sends (there is
    no window manager under Xvfb, and xdotool only destroys windows outright)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class Program:
    def __init__(self, path, work, name, args=()):
        self.log = open(os.path.join(work, name + ".log"), "w")
        env = dict(os.environ)
        for var in ("IFC_AUTO_OPEN", "QUOVIX_AUTO_SCROLL", "QUOVIX_SCREENSHOT",
                    "QUOVIX_NATIVE_RENDERER"):
            env.pop(var, None)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            # Software GL garbles WebKitGTK's composited tiles under Xvfb.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
        })
        self.process = subprocess.Popen([path, *args], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def stop(self):
        end_process(self.process)
        self.log.close()


SWITCH_LINE = "restarting the program (switch to the native viewer)"
NATIVE_STARTED = "native renderer started:"


def log_text(work):
    text = ""
    folder = os.path.join(work, "data", APP_ID, "logs")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


def native_viewer_shown(work, starts):
    """The native viewer's window, once the log shows its `starts`-th start ("main" has the
    same size and class)."""
    import native_viewer_smoke  # noqa: E402  (it imports this module)
    if log_text(work).count(NATIVE_STARTED) < starts:
        return None
    try:
        return native_viewer_smoke.viewer_window()
    except Exception:  # a window that went away while it was looked at
        return None


def fresh_config(work):
    # The web view's helper processes can outlive the program by a moment and still write
    # into its data folder while it is removed: remove again until it is gone.
    for sub in ("config", "data", "cache"):
        path = os.path.join(work, sub)
        deadline = time.monotonic() + 20
        while True:
            shutil.rmtree(path, ignore_errors=True)
            try:
                os.makedirs(path)
                break
            except FileExistsError:
                if time.monotonic() > deadline:
                    raise SmokeFailure("%s could not be emptied: something still writes there"
                                       % path)
                time.sleep(0.2)
    return os.path.join(work, "config", APP_ID, "eula-accepted")


def licence_buttons(work, window, shot_name):
    """Waits for the licence page to paint, captures it, and finds its two buttons (screen
    coordinates of their centres)."""
    box = geometry(window)
    shot = os.path.join(work, shot_name)

    def painted():
        image = capture(shot, box)
        accept = find_box(image, ACCEPT_COLOURS)
        return (image, accept) if accept else None

    image, accept = wait_for(painted, "the licence page to paint", period=0.5)
    # The decline button sits left of accept on the same row; its border gives its extent.
    decline = find_box(image, DECLINE_BORDERS, rows=(accept[1], accept[3]), max_x=accept[0])
    check(decline is not None, "no Decline & Exit button left of Accept & Continue")
    centre = lambda b: (box[0] + (b[0] + b[2]) // 2, box[1] + (b[1] + b[3]) // 2)
    return box, centre(accept), centre(decline)


def click(point):
    rc, _ = xdotool("mousemove", str(point[0]), str(point[1]), "click", "1")
    check(rc == 0, "xdotool could not click")


def first_start_accept(program, work):
    flag = fresh_config(work)
    run = Program(program, work, "accept")
    try:
        licence = licence_window(run, FIRST_WINDOW_TIMEOUT)
        check(not windows_named(MAIN_TITLE), '"main" is visible before the licence is accepted')
        box, accept, _ = licence_buttons(work, licence, "licence.png")
        # The whole screen too: nothing but the licence window may show.
        subprocess.run(["import", "-window", "root", os.path.join(work, "first-start-screen.png")],
                       check=True)
        check(box[2:] == LICENCE_SIZE, "the licence window is %dx%d, not 720x640" % box[2:])
        print("licence window %dx%d at %d,%d; captured %s" %
              (box[2], box[3], box[0], box[1], os.path.join(work, "licence.png")))

        # A second launch naming a file while the licence is open only focuses the licence.
        second = Program(program, work, "second-launch", [os.path.join(work, "house.ifc")])
        status = second.process.wait(timeout=30)
        second.stop()
        check(status == 0, "the second launch ended with status %d" % status)
        time.sleep(0.5)
        check(not windows_named(MAIN_TITLE), 'a second launch showed "main" before acceptance')
        check(focused_window_name() == LICENCE_TITLE, "the licence window lost the focus")

        check(SWITCH_LINE not in log_text(work), "the viewer switched before the licence was accepted")
        click(accept)
        wait_for(lambda: not windows_named(LICENCE_TITLE, visible_only=False),
                 "the licence window to close")
        check(os.path.isfile(flag), "no flag file at " + flag)
        with open(flag, "rb") as f:
            content = f.read()
        check(content == b"1", "the flag file holds %r, not b'1'" % content)
        # "main" shows and, without WebGPU in the web view, hands over to the native viewer.
        wait_for(lambda: SWITCH_LINE in log_text(work), "the switch to the native viewer")
        wait_for(lambda: native_viewer_shown(work, 1), "the native viewer's window")
        check(log_text(work).count(SWITCH_LINE) == 1, "more than one switch")
        check(run.process.poll() is None, "the program ended after accepting")
        print("accepted: flag file %s holds '1', then one switch to the native viewer" % flag)
    finally:
        run.stop()
    return flag


def next_start(program, work):
    run = Program(program, work, "next-start")
    try:
        wait_for(lambda: native_viewer_shown(work, 2), "the native viewer on the next start")
        time.sleep(2)  # a licence window would have appeared with the viewer by now
        check(not windows_named(LICENCE_TITLE, visible_only=False),
              "the licence window opened again after acceptance")
        print("next start: the native viewer shown, no licence window")
    finally:
        run.stop()


def first_start_decline(program, work):
    flag = fresh_config(work)
    run = Program(program, work, "decline")
    try:
        licence = licence_window(run)
        _, _, decline = licence_buttons(work, licence, "licence-decline.png")
        click(decline)
        try:
            status = run.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program still runs after Decline & Exit")
        check(status == 0, "Decline & Exit ended the program with status %d" % status)
        check(not os.path.exists(flag), "Decline & Exit wrote the flag file")
        print("declined: exit status 0, no flag file")
    finally:
        run.stop()


def first_start_close(program, work):
    flag = fresh_config(work)
    run = Program(program, work, "close")
    try:
        request_close(licence_window(run))
        try:
            status = run.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program still runs with its licence window closed")
        check(status == 0, "closing the licence ended the program with status %d" % status)
        check(not os.path.exists(flag), "closing the licence wrote the flag file")
        print("licence window closed: exit status 0, no flag file")
    finally:
        run.stop()


def print_logs(work, lines=40):
    """The ends of the programs' outputs and of the application's log, for a failure seen only
    in a CI transcript."""
    folder = os.path.join(work, "data", APP_ID, "logs")
    paths = sorted(os.path.join(work, n) for n in os.listdir(work) if n.endswith(".log"))
    if os.path.isdir(folder):
        paths += sorted(os.path.join(folder, n) for n in os.listdir(folder))
    for path in paths:
        with open(path, errors="replace") as f:
            tail = f.read().splitlines()[-lines:]
        print("--- %s%s" % (path, "" if tail else " (empty)"), file=sys.stderr)
        for line in tail:
            print("    " + line, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    for tool in ("xdotool", "import", "convert"):
        if not shutil.which(tool):
            print("eula_smoke: %s is not installed" % tool, file=sys.stderr)
            return 1
    os.makedirs(args.work, exist_ok=True)
    try:
        first_start_accept(args.program, args.work)
        next_start(args.program, args.work)
        first_start_decline(args.program, args.work)
        first_start_close(args.program, args.work)
    except SmokeFailure as failure:
        print("eula_smoke: FAILED: %s (logs in %s)" % (failure, args.work), file=sys.stderr)
        print_logs(args.work)
        return 1
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)  # progress lines before a failure's, in order
    sys.exit(main())
