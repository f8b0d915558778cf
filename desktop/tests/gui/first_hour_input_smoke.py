#!/usr/bin/env python3
"""What a coordinator's first hour opens in the native viewer: files that are no model, a second
launch of the program, a file that is not there.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        python3 first_hour_input_smoke.py --program build/.../quovix-desktop \\
        --work /tmp/first-hour-input --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc \\
        --second ../shared/ifc/real-models/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc

On lavapipe, in the application layout, started on the house (house.png):
1. A PNG named photo.ifc, chosen through the top bar's Open and its GTK file chooser, is refused:
   the status strip reads "Project not opened: No model opened. photo.ifc is not an IFC file: it
   does not start with ISO-10303-21;" as an error with its dismiss button (refused.png), the hub's
   model list and the renderer's models are the house's as before, and the renderer's own
   picture of its viewport is the house's (house-view.png, refused-view.png). Thirty seconds
   later (the one real wait) the message is still there (refused-30s.png).
2. An empty file chosen through Add is refused the same way, "empty.ifc is empty"; the dismiss
   button takes the message away (dismissed.png).
3. A second start of the program on the second model, named relative to the folder it is started
   in, ends with status 0 and the running window opens that model in place of the house
   (second.png).
4. A second start on a file that is not there, and one on a folder, end with status 0 and the
   running window says why each was not opened, the model list unchanged (missing.png,
   folder.png).
Without a Vulkan driver or without the models the smoke is skipped (exit status 77).
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_cache_smoke as cache  # noqa: E402  (FRAME_LINES, differing_pixels)
import native_open_smoke as opened  # noqa: E402  (pixels)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, fresh_work, wait_for)
import native_walkthrough_smoke as walkthrough  # noqa: E402  (Walk, answer_file_dialog)

check = viewer.check
SmokeFailure = viewer.SmokeFailure

SKIP = 77
LOAD_TIMEOUT = 240.0
# How long a refusal must still be on screen: long past the 15 s an ordinary notice shows.
LASTING = 30.0
# The status strip's place in the 1400 x 900 window.
STATUS_TOP = 868
# Share of the viewport's pixels that may differ between two pictures of the same scene (the
# cursor, a tooltip).
SAME_SCENE = 0.01
NOT_STEP = " is not an IFC file: it does not start with ISO-10303-21;"
OPEN_FAILED = "Project not opened: No model opened. "
# The renderer's own pictures of its viewport.
VIEWS = ("house-view.png", "refused-view.png", "refused-30s-view.png", "empty-view.png")


class Session(walkthrough.Walk):
    """The program on the application layout started on `model`, with its top and bottom pages."""

    def __init__(self, args, work, model):
        self.args, self.work, self.timings = args, work, walkthrough.Timings()
        # The renderer's pictures go where the launch named: only the model is opened.
        views = [os.path.join(work, name) for name in VIEWS]
        self.program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                                      env=cache.FRAME_LINES, args=(model, *views))
        self.pages = []
        self.window, self.ox, self.oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        self.top = self.page("top")
        self.bottom = self.page("bottom")

    def status(self):
        """The status strip's text and state ("ok", "busy", "error"), and whether it offers to
        dismiss the text."""
        return self.bottom.evaluate(
            "(function () { var e = document.querySelector('.status-text');"
            " return e ? [e.textContent, e.dataset.statusState,"
            " !!document.querySelector('[data-status-dismiss]')] : null; })()")

    def models(self):
        return [(m.get("id"), m.get("path")) for m in self.hub("models") or []]

    def launch(self, argument, cwd):
        """A second start of the program from `cwd`; it hands `argument` over and ends."""
        done = subprocess.run([self.args.program, argument], env=self.program.env, cwd=cwd,
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "the second start on %s ended with status %d: %s" %
              (argument, done.returncode, done.stderr[-2000:]))


def shown_error(session, text):
    """The status strip's state once it shows `text` as an error it offers to dismiss."""
    def showing():
        check(session.program.alive(), "the program ended")
        status = session.status()
        return status if status and status[0] == text and status[1:] == ["error", True] else None
    try:
        return viewer.wait_for(showing, "the status strip to show %r" % text, timeout=60)
    except SmokeFailure:
        raise SmokeFailure("the status strip shows %r, not the error %r" % (session.status(), text))


def view(session, name):
    """The renderer's own picture of its viewport, written as `name`, and its size: the scene as
    drawn, whatever a window closed over it left on the screen."""
    path = os.path.join(session.work, name)
    reply = session.top.call("native_spike_screenshot", {"path": path}, timeout=30)
    check("ok" in reply, "native_spike_screenshot failed: %r" % (reply,))
    return path, (reply["ok"]["width"], reply["ok"]["height"])


def same_scene(session, name, reference):
    """The renderer's picture `name`, checked to show the scene of the picture `reference`."""
    shot, (width, height) = view(session, name)
    box = (0, 0, width, height)
    changed = len(cache.differing_pixels(opened.pixels(reference, box), opened.pixels(shot, box),
                                         width))
    share = changed / (width * height)
    check(share <= SAME_SCENE, "%s differs from %s in %.2f %% of the viewport" %
          (name, reference, share * 100))
    return shot


def ready(session, path):
    """The hub's one model, once it is `path` and the renderer has it ready."""
    def loaded():
        check(session.program.alive(), "the program ended")
        models = session.hub("models") or []
        states = [m for m in session.hub("renderer.models") or [] if m.get("state") == "ready"]
        if len(models) == 1 and os.path.realpath(models[0]["path"]) == os.path.realpath(path) \
                and len(states) == 1:
            return models
        return None
    return viewer.wait_for(loaded, "%s open and ready" % os.path.basename(path),
                           timeout=LOAD_TIMEOUT)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    photo = os.path.join(work, "photo.ifc")
    empty = os.path.join(work, "empty.ifc")
    folder = os.path.join(work, "plans")
    os.makedirs(folder)
    with open(empty, "wb"):
        pass
    model = os.path.abspath(args.model)
    session = Session(args, work, model)
    try:
        ready(session, model)
        # Drawn once the shadows are back after the fit; the renderer's picture of it is the
        # reference for what follows.
        house = walkthrough.steady(session, "house.png", walkthrough.model_drawn)[0]
        house_view = view(session, "house-view.png")[0]
        # A real PNG: the screen itself, as a user's renamed screenshot.
        done = subprocess.run(["import", "-window", "root", "png:" + photo], capture_output=True)
        check(done.returncode == 0, "import failed: %r" % done.stderr)
        with open(photo, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "photo.ifc is no PNG")
        models = session.models()
        renderer_models = session.hub("renderer.models")
        print("0. the house open: %s; %s" % (house, models))

        # 1. The PNG through Open: refused, the scene as it was, the message lasting.
        session.top_button("[data-top-open]")
        walkthrough.answer_file_dialog("Open models", photo)
        refusal = OPEN_FAILED + "photo.ifc" + NOT_STEP
        shown_at = time.monotonic()
        shown_error(session, refusal)
        check(session.models() == models, "the model list changed: %r" % session.models())
        check(session.hub("renderer.models") == renderer_models,
              "the renderer's models changed: %r" % session.hub("renderer.models"))
        same_scene(session, "refused-view.png", house_view)
        shot = session.shot("refused.png")
        print("1. refused: %r (%s)" % (refusal, shot))
        time.sleep(max(0.0, LASTING - (time.monotonic() - shown_at)))
        status = session.status()
        check(status == [refusal, "error", True],
              "%.0f s later the status strip shows %r" % (time.monotonic() - shown_at, status))
        same_scene(session, "refused-30s-view.png", house_view)
        shot = session.shot("refused-30s.png")
        print("   still shown %.0f s later (%s)" % (time.monotonic() - shown_at, shot))

        # 2. The empty file through Add, then the message dismissed.
        session.top_button("[data-top-add]")
        walkthrough.answer_file_dialog("Add models", empty)
        refusal = OPEN_FAILED + "empty.ifc is empty"
        shown_error(session, refusal)
        check(session.models() == models, "the model list changed: %r" % session.models())
        same_scene(session, "empty-view.png", house_view)
        session.click_in(session.bottom, "[data-status-dismiss]", (0, STATUS_TOP))
        viewer.wait_for(lambda: session.status()[1:] == ["ok", False],
                        "the message to go on its dismiss", timeout=20)
        shot = session.shot("dismissed.png")
        print("2. refused: %r; dismissed, the strip reads %r (%s)" %
              (refusal, session.status()[0], shot))

        # 3. A second start, named from its own folder.
        second = os.path.abspath(args.second)
        session.launch(os.path.basename(second), os.path.dirname(second))
        ready(session, second)
        shot = walkthrough.steady(session, "second.png",
                                  lambda data: opened.shares(data)[0] >= 0.05)[0]
        models = session.models()
        print("3. the second start opened %s in the running window (%s)" %
              (os.path.basename(second), shot))

        # 4. What a second start cannot open is named with its reason.
        for name, argument, reason in (
                ("missing.png", "missing.ifc",
                 "missing.ifc: read error: No such file or directory"),
                ("folder.png", folder, "plans is a folder, not a model file")):
            session.launch(argument, work)
            shown_error(session, OPEN_FAILED + reason)
            check(session.models() == models, "the model list changed: %r" % session.models())
            shot = session.shot(name)
            print("4. %s: %r (%s)" % (argument, session.status()[0], shot))
        check(session.program.alive(), "the program ended")
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke, (("--second", ""),)))
