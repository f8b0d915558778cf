#!/usr/bin/env python3
"""A stop signal ends the native viewer as closing its window does, before and after a frame.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_stop_smoke.py --program build/.../quovix-desktop --work /tmp/stop-smoke

With QUOVIX_NATIVE_RENDERER=1 and the application layout on lavapipe, three starts on one
configuration:
1. SIGTERM while the renderer opens its device: its start marker "native-backend-start.json" is
   there and no frame is presented yet. The log says "stopping on SIGTERM", the program ends
   with status 0 and leaves neither the start marker nor the blocked list
   "native-backend-blocked.json".
2. The next start does not take that start for a crash: its log says neither "never showed a
   frame" nor "crashed at start", and it presents its first frame. SIGTERM then ends it the
   same way.
3. SIGHUP (the terminal or the session going away) after the first frame: the same.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402  (free_port)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, config_dir, wait_for)

check = viewer.check
FIRST_FRAME = "native renderer first frame presented"
BLOCKED_LIST = "native-backend-blocked.json"
# What a start says when it takes the previous one for a crash at start.
CRASH_LINES = ("never showed a frame", "crashed at start")
EXIT_TIMEOUT = 20.0


def run_log(program, offset):
    """What this start added to the log, which the starts share."""
    return program.log_text()[offset:]


def stop_with(program, work, sig, offset, when):
    """Sends `sig` (`when` says at which moment, for the failure texts), waits for the end;
    checks the status, the log line and the crash guard's files. The milliseconds from the
    signal to the end."""
    name = signal.Signals(sig).name + " " + when
    sent = time.monotonic()
    program.process.send_signal(sig)
    try:
        status = program.process.wait(timeout=EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise viewer.SmokeFailure("the program did not end within %d s of %s" %
                                  (EXIT_TIMEOUT, name))
    stopped_ms = round((time.monotonic() - sent) * 1000)
    if status != 0:
        # What the program printed last (a sanitizer's report, say) names the cause.
        program.log.flush()
        with open(os.path.join(work, "program.log"), errors="replace") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        said = [line for line in lines if "ERROR" in line or "error" in line][:3] or lines[-5:]
        check(False, "%s ended the program with status %d; it said: %s" %
              (name, status, " | ".join(said)))
    signal_name = signal.Signals(sig).name
    check("stopping on " + signal_name in run_log(program, offset),
          "no \"stopping on %s\" line (%s)" % (signal_name, when))
    config = viewer.config_dir(work)
    check(not program.markers(), "a start marker is left after %s: %s" % (name, program.markers()))
    check(not os.path.exists(os.path.join(config, BLOCKED_LIST)),
          "%s put the driver on the blocked list" % name)
    return stopped_ms


def start(args, work, until=None):
    """A start and where its part of the log begins. The place is taken before the start: the
    program object returns only after the display has been given time to refuse it, and on a
    quick machine the program has shown its first frame by then."""
    offset = len(viewer.log_text(work))
    program = viewer.Program(args.program, work, mode_smoke.free_port(), until=until)
    return program, offset


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    marker = os.path.join(viewer.config_dir(work), viewer.START_MARKER)

    # 1. While the device opens: the marker is written just before the device request, and the
    # first frame comes seconds later on a software driver.
    program, offset = start(args, work, until=lambda: os.path.exists(marker))
    try:
        viewer.wait_for(lambda: os.path.exists(marker) or FIRST_FRAME in run_log(program, offset)
                        or not program.alive(), "the start marker")
        check(program.alive(), "the program ended at start")
        check(FIRST_FRAME not in run_log(program, offset),
              "the first frame came before the start marker was seen")
        ms = stop_with(program, work, signal.SIGTERM, offset, "before the first frame")
        print("SIGTERM before the first frame: status 0, no marker, %d ms" % ms)
    finally:
        program.stop()

    # 2. and 3. After the first frame; the first of them is the next start of the one above.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        program, offset = start(args, work)
        try:
            viewer.wait_for(lambda: FIRST_FRAME in run_log(program, offset) or
                            not program.alive(), "the first frame")
            check(program.alive(), "the program ended at start")
            said = [line for line in run_log(program, offset).splitlines()
                    if any(text in line for text in CRASH_LINES)]
            check(not said, "the start took the stopped one for a crash: %s" % said)
            ms = stop_with(program, work, sig, offset, "after the first frame")
            print("%s after the first frame: Vulkan not skipped, status 0, no marker, %d ms" %
                  (signal.Signals(sig).name, ms))
        finally:
            program.stop()


if __name__ == "__main__":
    sys.exit(viewer.main(run_smoke))
