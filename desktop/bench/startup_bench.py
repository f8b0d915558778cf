#!/usr/bin/env python3
"""Time from exec to the first window shown: "main" with the licence accepted, the licence window
on a first start; and to the native viewer's first presented frame (seen in its log). Run by
hand under its own X server and session bus:

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 desktop/bench/startup_bench.py --program build/release/desktop/quovix-desktop

Each start gets a fresh configuration; the window is looked for with xdotool every few
milliseconds (one xdotool call takes about that long, which bounds the resolution). Prints
`name: value` lines, times in milliseconds.
"""

import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

APP_ID = "org.quovix.Desktop"
# The native viewer's log line for its first presented frame (QUOVIX_NATIVE_RENDERER=1).
FIRST_FRAME = "native renderer first frame presented"


def visible(title):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                          capture_output=True, text=True)
    return done.returncode == 0 and bool(done.stdout.strip())


def first_frame_logged(work):
    """Whether the native viewer's log says its first frame was presented."""
    for path in glob.glob(os.path.join(work, "data", "*", "logs", "*.log")):
        with open(path, errors="replace") as f:
            if FIRST_FRAME in f.read():
                return True
    return False


def one_start(program, work, accepted, title, native=False, timeout=60.0):
    shutil.rmtree(work, ignore_errors=True)
    config = os.path.join(work, "config", APP_ID)
    os.makedirs(config)
    if accepted:
        with open(os.path.join(config, "eula-accepted"), "w") as f:
            f.write("1")
    env = dict(os.environ)
    for var in ("IFC_AUTO_OPEN", "QUOVIX_AUTO_SCROLL", "QUOVIX_SCREENSHOT",
                "QUOVIX_NATIVE_RENDERER"):
        env.pop(var, None)
    env.update({"XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_DATA_HOME": os.path.join(work, "data"),
                "XDG_CACHE_HOME": os.path.join(work, "cache"),
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1"})
    if native:
        env.update({"QUOVIX_NATIVE_RENDERER": "1", "QUOVIX_NATIVE_LAYOUT": "app"})
    shown = (lambda: first_frame_logged(work)) if native else (lambda: visible(title))
    start = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < timeout:
            if shown():
                return (time.monotonic() - start) * 1000.0
            if process.poll() is not None:
                raise RuntimeError("the program ended with status %d" % process.returncode)
        raise RuntimeError("no window %r after %.0f s" % (title, timeout))
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quovix-startup-bench-")
    try:
        for name, accepted, title, native in (
                ("exec_to_main_shown_ms", True, "Quovix Desktop", False),
                ("exec_to_licence_shown_ms", False, "Quovix Desktop — Licence", False),
                ("exec_to_native_first_frame_ms", True, None, True)):
            one_start(args.program, work, accepted, title, native)  # warm the caches
            times = sorted(one_start(args.program, work, accepted, title, native)
                           for _ in range(args.runs))
            print("%s_median: %.1f" % (name, statistics.median(times)))
            print("%s_min: %.1f" % (name, times[0]))
            print("%s_max: %.1f" % (name, times[-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
