#!/usr/bin/env python3
"""FIFOs under model names are refused at once, and a stop signal then ends the program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_fifo_smoke.py --program build/.../quovix-desktop --work /tmp/fifo-smoke

On lavapipe, in the diagnostic layout (where the launch's file is opened at once):
1. The program is started on "pipe.ifczip", a FIFO nobody writes, with "pipe.ifcx" and
   "pipe.ifc" (FIFOs too) named after it. The open of the archive says that it "is not a
   regular file" in the log, and the viewer presents frames.
2. The page's reads of each FIFO ("extract_ifczip", "native_ifcx_metadata", "read_ifc_bytes")
   answer at once with an error naming the file as not a regular file.
3. The window still answers: the screen is captured (fifo.png in the work folder) and the
   page still evaluates a script.
4. SIGTERM ends the program within 2 s, with status 0: no worker is left waiting on a FIFO to
   hold the exit.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, _page)

check = viewer.check
NOT_REGULAR = "is not a regular file"
FIRST_FRAME = "native renderer first frame presented"
# The bound the program's end must keep after the stop signal.
EXIT_BOUND = 2.0
# A reply that waits on a FIFO never comes; one that is refused comes well within this.
REPLY_TIMEOUT = 20.0


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    viewer.accept_licence(work)
    fifos = {}
    for name in ("pipe.ifczip", "pipe.ifcx", "pipe.ifc"):
        fifos[name] = os.path.join(work, name)
        os.mkfifo(fifos[name], 0o600)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": "diagnostic"},
                             args=(fifos["pipe.ifczip"], fifos["pipe.ifcx"], fifos["pipe.ifc"]))
    page = None
    try:
        # 1. The launch's archive refused, the viewer drawing.
        viewer.wait_for(viewer.viewer_window, "the viewer window")
        viewer.wait_for(lambda: FIRST_FRAME in program.log_text() or not program.alive(),
                        "the first frame")
        check(program.alive(), "the program ended at start")

        def archive_refused():
            lines = [line for line in program.log_text().splitlines()
                     if "pipe.ifczip" in line and NOT_REGULAR in line]
            return lines[0] if lines else None
        line = viewer.wait_for(archive_refused, "the launch's FIFO archive to be refused",
                               timeout=60)
        print("launch: " + line.strip())

        # 2. Each reader of the page refuses its FIFO at once.
        page = viewer.wait_for(lambda: viewer._page(program), "a page to call commands from")
        for command, name in (("extract_ifczip", "pipe.ifczip"),
                              ("native_ifcx_metadata", "pipe.ifcx"),
                              ("read_ifc_bytes", "pipe.ifc")):
            reply = page.call(command, {"path": fifos[name]}, timeout=REPLY_TIMEOUT)
            error = reply.get("error") if isinstance(reply, dict) else None
            check(error is not None and fifos[name] in error and NOT_REGULAR in error,
                  "%s of %s answered %r" % (command, name, reply))
            print("%s %s: %s" % (command, name, error))

        # 3. Still usable.
        shot = viewer.capture(work, "fifo.png")
        print("screen: " + shot)
        check(page.evaluate("1 + 1") == 2, "the page no longer evaluates scripts")

        # 4. The stop.
        page.close()
        page = None
        sent = time.monotonic()
        program.process.send_signal(signal.SIGTERM)
        try:
            status = program.process.wait(timeout=EXIT_BOUND)
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("the program did not end within %.0f s of SIGTERM" %
                                      EXIT_BOUND)
        check(status == 0, "SIGTERM ended the program with status %d" % status)
        print("SIGTERM: status 0 after %d ms" % round((time.monotonic() - sent) * 1000))
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.main(run_smoke))
