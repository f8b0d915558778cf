#!/usr/bin/env python3
"""A crash leaves its line in the log, and the next start offers to reopen what was open.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 crash_session_smoke.py --program build/.../quovix-desktop --work /tmp/crash-smoke \
        --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc [--shots /work/shots/crashlog]

With QUOVIX_NATIVE_RENDERER=1 and the application layout on lavapipe:
1. The program started on the model loads it; its session marker "session-running.json" in
   the configuration folder names the model.
2. kill -SEGV: the program dies (not with status 0), and its log ends with the line
   "fatal signal SIGSEGV (segmentation fault) sent by process ...".
3. The next start, on no file, logs that the previous run did not end in order and shows in the
   status strip the error "Quovix closed unexpectedly last time, with "{model}" open. ..." with a
   close button and a "Reopen" button (notice.png). The crash guard did not take the crash for
   one at the device's start: Vulkan is still used.
4. Clicking "Reopen" opens the model again, and the notice is gone; the marker names the model.
5. SIGTERM ends the run in order: status 0, and the marker is gone.
6. Steps 1 to 4 again for a federation setup of two copies of the model, one placed 20 m off:
   the notice names the setup file (notice-federation.png), and Reopen opens both models from
   it with the placement.
Without a Vulkan driver or the model the smoke is skipped (exit status 77).
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, wait_for, config_dir)
import native_walkthrough_smoke as walkthrough  # noqa: E402  (Walk: pages, hub, click_in)

check = viewer.check
MARKER = "session-running.json"
STATUS_TOP = 868  # the status strip's page, in the window
LOAD_TIMEOUT = 180.0
EXIT_TIMEOUT = 20.0
CRASH_LINE = "[error][app_lib::crash] fatal signal SIGSEGV (segmentation fault) sent by process "
UNCLEAN_LINE = "did not end in order; it had %d model(s) open"
FIRST_FRAME = "native renderer first frame presented"
# What the graphics crash guard logs when it skips the driver. A kill before the first frame
# (a busy machine) is counted as one interrupted start, which is no skip.
BLOCKED_LINES = ("is skipped:", "skipping it on this driver", "crashed at start with this driver")


class Session(walkthrough.Walk):
    """The program on the application layout (started on `args` files), with the top page for
    the hub and the bottom page for the status strip."""

    def __init__(self, args, work, files=()):
        self.args, self.work = args, work
        self.program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                                      args=tuple(files))
        self.pages = []
        self.window, self.ox, self.oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        self.top = self.page("top")
        self.bottom = self.page("bottom")

    def status(self):
        """The status strip's text and state, and the labels of its action and close buttons."""
        return self.bottom.evaluate(
            "(function () { var e = document.querySelector('.status-text');"
            " var a = document.querySelector('[data-status-action]');"
            " return e ? [e.textContent, e.dataset.statusState, a ? a.textContent : null,"
            " !!document.querySelector('[data-status-dismiss]')] : null; })()")

    def end(self):
        for page in self.pages:
            try:
                page.close()
            except Exception:  # a page of a process that is gone
                pass
        self.program.stop()


def marker(work):
    path = os.path.join(viewer.config_dir(work), MARKER)
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def ready(session, paths):
    """Once the hub's models are `paths` and the renderer has them all ready."""
    want = sorted(os.path.realpath(p) for p in paths)

    def loaded():
        check(session.program.alive(), "the program ended")
        models = session.hub("models") or []
        states = [m for m in session.hub("renderer.models") or [] if m.get("state") == "ready"]
        return sorted(os.path.realpath(m["path"]) for m in models) == want and \
            len(states) == len(want)
    viewer.wait_for(loaded, "%s open and ready" % [os.path.basename(p) for p in paths],
                    timeout=LOAD_TIMEOUT)


def marker_names(work, paths, setup=None):
    found = marker(work)
    return found is not None and \
        sorted(os.path.realpath(m["path"]) for m in found["models"]) == \
        sorted(os.path.realpath(p) for p in paths) and \
        (found.get("setupFile") and os.path.realpath(found["setupFile"])) == \
        (setup and os.path.realpath(setup))


def federation(work, model):
    """A setup file of two copies of the model side by side; its path and the models' paths."""
    proj = os.path.join(work, "proj")
    os.makedirs(proj, exist_ok=True)
    paths = []
    for name in ("a.ifc", "b.ifc"):
        shutil.copy(model, os.path.join(proj, name))
        paths.append(os.path.join(proj, name))
    shifted = {"tx": 20.0, "ty": 0.0, "tz": 0.0, "rx": 0.0, "ry": 0.0, "rz": 0.0,
               "lengthUnitScale": 1.0}
    setup = {"kind": "quovix.federation-setup", "version": 5,
             "savedAt": "2027-01-01T00:00:00.000Z",
             "models": [{"order": i, "name": name, "path": name, "hidden": False, "tag": None,
                         "layers": None, "transform": shifted if i else None}
                        for i, name in enumerate(("a.ifc", "b.ifc"))]}
    setup_path = os.path.join(proj, "site.quovixfed.json")
    with open(setup_path, "w") as f:
        json.dump(setup, f)
    return setup_path, paths


def crash_and_reopen(args, work, launch, paths, setup, text, shot_name):
    """Steps 1 to 4 for a run started on `launch` that opens `paths`: the run killed, the next
    start's notice `text` (shot as `shot_name`), Reopen. The session still running after it."""
    session = Session(args, work, launch)
    try:
        ready(session, paths)
        viewer.wait_for(lambda: marker_names(work, paths, setup), "the marker to name the files")
        before = len(session.program.log_text())
        session.program.process.send_signal(signal.SIGSEGV)
        try:
            status = session.program.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("the program did not die within %d s of SIGSEGV" %
                                      EXIT_TIMEOUT)
        # A sanitizer build hands the signal on to its own report, which exits with status 1.
        check(status != 0, "SIGSEGV ended the program with status 0")
        said = session.program.log_text()[before:]
        check(CRASH_LINE in said, "no crash line in the log; it ends: %r" % said[-600:])
        print("SIGSEGV: status %d, the log's last line: %s" %
              (status, said.strip().splitlines()[-1]))
        check(marker_names(work, paths, setup), "the crash took the session marker with it")
    finally:
        session.end()

    # The next start, on no file.
    before = len(viewer.log_text(work))
    session = Session(args, work)
    try:
        def noticed():
            check(session.program.alive(), "the program ended")
            shown = session.status()
            return shown if shown and shown[0] == text else None
        try:
            shown = viewer.wait_for(noticed, "the notice of the unclean end", timeout=60)
        except viewer.SmokeFailure:
            raise viewer.SmokeFailure("the status strip shows %r" % (session.status(),))
        check(shown[1:] == ["error", "Reopen", True],
              "the notice is not an error with Reopen and a close button: %r" % (shown,))
        log = session.program.log_text()[before:]
        check(UNCLEAN_LINE % len(paths) in log, "no line about the previous run's unclean end")
        blocked = [line for line in log.splitlines() if any(t in line for t in BLOCKED_LINES)]
        check(not blocked, "the crash guard took the crash for a crash at start: %s" % blocked)
        check(marker(work) is not None and marker(work)["models"] == [],
              "this run's marker does not stand in place of the one found")
        # The shot once the viewport has drawn and the pages have painted.
        viewer.wait_for(lambda: FIRST_FRAME in session.program.log_text()[before:],
                        "the first frame")
        time.sleep(2.0)
        shot = session.shot(shot_name)
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            shutil.copy(shot, os.path.join(args.shots, shot_name))
        print("next start: %r, shot %s" % (shown, shot))

        # Reopen, as the user clicks it.
        session.click_in(session.bottom, "[data-status-action]", (0, STATUS_TOP))
        ready(session, paths)
        viewer.wait_for(lambda: marker_names(work, paths, setup), "the marker to name the files")
        shown = session.status()
        check(shown is not None and shown[0] != text and shown[2] is None,
              "the notice stayed after Reopen: %r" % (shown,))
        print("reopened: %s; status %r" % ([os.path.basename(p) for p in paths], shown))
        return session
    except BaseException:
        session.end()
        raise


def run_smoke(args):
    # The killed program would dump its whole memory into the test's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    work = viewer.fresh_work(args.work)

    # A model.
    text = ("Quovix closed unexpectedly last time, with \"%s\" open."
            % os.path.basename(args.model))
    session = crash_and_reopen(args, work, (args.model,), (args.model,), None, text,
                               "notice.png")
    try:
        time.sleep(2.0)
        shot = session.shot("reopened.png")
        if args.shots:
            shutil.copy(shot, os.path.join(args.shots, "reopened.png"))
        # 5. An orderly end.
        session.program.process.send_signal(signal.SIGTERM)
        status = session.program.process.wait(timeout=EXIT_TIMEOUT)
        check(status == 0, "SIGTERM ended the program with status %d" % status)
        check(marker(work) is None, "the marker is left after an orderly end")
        print("SIGTERM: status 0, no session marker")
    finally:
        session.end()

    # A federation: reopened from its setup file, both models and the placement with it.
    setup, paths = federation(work, args.model)
    text = ("Quovix closed unexpectedly last time, with the federation \"site.quovixfed.json\" "
            "open.")
    session = crash_and_reopen(args, work, (setup,), paths, setup, text, "notice-federation.png")
    try:
        placed = (session.hub("native.edits") or {}).get("snapshot") or {}
        check(len((placed.get("transforms") or {})) >= 1,
              "the reopened federation lost its placement: %r" % (placed,))
    finally:
        session.end()


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(
        run_smoke, (("--model", {"required": True}), ("--shots", {"default": ""})),
        lambda args: None if os.path.isfile(args.model) else "no model " + args.model))
