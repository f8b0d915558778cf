#!/usr/bin/env python3
"""A model opened in the native viewer is meshed, streamed and drawn; a broken file is refused.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_open_smoke.py --program build/.../quovix-desktop --work /tmp/open-smoke \
        --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc --bench build/.../tessik-bench

On lavapipe, in the diagnostic layout (where the launch's file is opened at once) and the dark
theme:
1. The program started on the model logs "native load queue drained in" and a camera fit, and
   its status "Ready: {} meshes, {} triangles in {} s" names the engine's own counts for
   the same request (given by --engine-counts, from the engine's bench program).
2. The screen (house.png) shows the model: at least a fifth of the viewport differs from the
   colour of its corner, with pale wall pixels and dark red roof pixels among them.
3. A .ifc of random bytes, named at the launch and opened as the model panel opens a path
   ("native_spike_open_ifc"), logs the notice "random.ifc could not be opened: ...", and the
   viewport (broken.png) shows nothing but its background: the failed file replaced the scene.
4. The window stays usable: handed the model by a second start, it draws it again (again.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window)

LOAD_TIMEOUT = 240.0
FRAME_LINE = re.compile(r"first frame presented in centre viewport: x=(\d+) width=(\d+) "
                        r"height=(\d+)")
DRAINED = "native load queue drained in"
FIT = "native camera fit"
READY = re.compile(r"Ready: (\d+) meshes, (\d+) triangles in [0-9.]+ s")
NOTICE = "native load notice: "

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def pixels(png, box):
    """The RGB bytes of a rectangle of the picture, row by row."""
    x, y, width, height = box
    done = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                           "+repage", "-depth", "8", "rgb:-"], capture_output=True)
    check(done.returncode == 0, "cannot read the viewport of %s: %r" % (png, done.stderr))
    check(len(done.stdout) == width * height * 3, "short read of %s" % png)
    return done.stdout


def shares(data):
    """The shares of the viewport that differ from its corner, are pale wall, are dark red roof."""
    corner = data[0:3]
    total = len(data) // 3
    differ = pale = red = 0
    for i in range(0, len(data), 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        if abs(r - corner[0]) + abs(g - corner[1]) + abs(b - corner[2]) > 24:
            differ += 1
        if min(r, g, b) >= 150 and max(r, g, b) - min(r, g, b) <= 60:
            pale += 1
        elif 50 <= r <= 190 and r >= g + 35 and r >= b + 35:
            red += 1
    return differ / total, pale / total, red / total


def since(text, marker_count, marker):
    """What the log says after the `marker_count`-th occurrence of `marker`."""
    at = -1
    for _ in range(marker_count):
        at = text.find(marker, at + 1)
        if at < 0:
            return None
    return text[at:]


def engine_counts(bench, model):
    """The meshes and triangles the engine makes of `model` on its own."""
    done = subprocess.run([bench, "mesh", model, "--threads", "4"], capture_output=True,
                          text=True, timeout=600)
    check(done.returncode == 0, "tessik-bench mesh failed: " + done.stderr[-2000:])
    figures = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    return [figures["meshes"], figures["triangles"]]


class Program(viewer.Program):
    """The program on the native viewer in its diagnostic layout, started on `model`."""

    def __init__(self, path, work, model, also_named=()):
        # Files named after the first are not opened, but named at the launch they may be
        # opened by the page's commands later.
        super().__init__(path, work, viewer.mode_smoke.free_port(),
                         env={"QUOVIX_NATIVE_LAYOUT": "diagnostic"}, args=(model, *also_named))

    def hand(self, model):
        """A second start, which hands its argument to the running window and ends."""
        done = subprocess.run([self.path, model], env=self.env, capture_output=True, text=True,
                              timeout=60)
        check(done.returncode == 0, "the second start ended with status %d: %s" %
              (done.returncode, done.stderr[-2000:]))


def wait_for(predicate, what, timeout=LOAD_TIMEOUT):
    return viewer.wait_for(predicate, what, timeout=timeout)


def loaded(program, drains):
    """The log after the `drains`-th drain, once the camera has been fitted to the scene (by
    the first batches of the load or by the drain)."""
    text = program.log_text()
    tail = since(text, drains, DRAINED)
    check(program.alive(), "the program ended")
    return tail if tail is not None and FIT in text else None


def viewport_with_model(program, work, name="house.png"):
    """The viewport's box on the screen (x, y, width, height), once the model opened at the start
    is drawn in it whole (the frame is kept as `name`)."""
    _, ox, oy = wait_for(viewer.viewer_window, "the viewer window")
    frame = wait_for(lambda: FRAME_LINE.search(program.log_text()), "the first frame")
    x, width, height = (int(v) for v in frame.groups())
    box = (ox + x, oy, width, height)
    shot_of_model(program, work, box, name, 1)
    return box


# The shares of the viewport a whole house wants: drawn (differing from the background), pale
# wall, dark red roof.
HOUSE_LEAST = (0.2, 0.01, 0.002)
# The same in the application layout's smaller viewport, framed with its terrain: a tenth drawn,
# with the roof among it (the walls are not asked for).
APP_LAYOUT_LEAST = (0.1, 0.0, 0.002)
# The application layout's viewport starts below the top strip and the tools strip.
APP_LAYOUT_VIEWPORT_TOP = 92


def shot_of_model(program, work, box, name, drains, least=HOUSE_LEAST):
    tail = wait_for(lambda: loaded(program, drains), "the load to drain and the camera fit")
    # The frames after the fit: polled until one shows the model whole, since a frame taken while
    # the last batches settle may not yet.
    last = {}

    def drawn():
        shot = viewer.capture(work, name)
        figures = shares(pixels(shot, box))
        last["figures"] = figures
        return (shot, figures) if all(f >= w for f, w in zip(figures, least)) else None
    try:
        shot, (differ, pale, red) = wait_for(drawn, "the viewport to show the model", timeout=30)
    except SmokeFailure:
        differ, pale, red = last.get("figures", (0.0, 0.0, 0.0))
        raise SmokeFailure("the viewport never showed the model: at last %.1f %% drawn (%.0f %% "
                           "wanted), %.3f %% pale wall (%.1f %%), %.3f %% dark red roof (%.1f %%)" %
                           (differ * 100, least[0] * 100, pale * 100, least[1] * 100, red * 100,
                            least[2] * 100))
    print("%s: %.1f %% of the viewport drawn, %.2f %% pale wall, %.2f %% dark red roof" %
          (shot, differ * 100, pale * 100, red * 100))
    return tail


def app_layout_shot(program, work, name, origin):
    """The model opened at the start drawn in the application layout's viewport of the viewer
    window at `origin` (x, y on the screen), kept as `name`."""
    frame = wait_for(lambda: FRAME_LINE.search(program.log_text()), "the first frame")
    x, width, height = (int(v) for v in frame.groups())
    box = (origin[0] + x, origin[1] + APP_LAYOUT_VIEWPORT_TOP, width, height)
    shot_of_model(program, work, box, name, 1, APP_LAYOUT_LEAST)


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    broken = os.path.join(work, "random.ifc")
    with open(broken, "wb") as f:
        f.write(bytes((i * 131 + 7) % 251 for i in range(64 * 1024)))
    # A second start hands its file over only once the licence has been accepted.
    config = os.path.join(work, "config", "org.quovix.Desktop")
    os.makedirs(config)
    with open(os.path.join(config, "eula-accepted"), "w") as f:
        f.write("1")
    program = Program(args.program, work, os.path.abspath(args.model), also_named=(broken,))
    page = None
    try:
        window, ox, oy = wait_for(viewer.viewer_window, "the viewer window")
        frame = wait_for(lambda: FRAME_LINE.search(program.log_text()), "the first frame")
        # The diagnostic layout's viewport spans the window's height between the side panels.
        x, width, height = (int(v) for v in frame.groups())
        box = (ox + x, oy, width, height)

        # 1-2. The model, drawn, with the engine's counts.
        tail = shot_of_model(program, work, box, "house.png", 1)
        ready = READY.findall(program.log_text())
        check(ready, "no \"Ready: ...\" status in the log")
        meshes, triangles = ready[-1]
        print("Ready: %s meshes, %s triangles" % (meshes, triangles))
        if args.bench:
            want = engine_counts(args.bench, args.model)
            check([meshes, triangles] == want,
                  "Ready names %s meshes, %s triangles; the engine meshed %s, %s" %
                  (meshes, triangles, want[0], want[1]))
        check(NOTICE not in tail, "a notice after a good load: " + tail)

        # 3. The broken file: its notice, and nothing drawn.
        # As the model panel's "Load native IFC" opens a typed path.
        page = wait_for(lambda: viewer._page(program), "a page to call commands from")
        reply = page.call("native_spike_open_ifc", {"path": broken})
        check(reply == {"ok": None}, "native_spike_open_ifc answered %r" % (reply,))
        wait_for(lambda: since(program.log_text(), 2, DRAINED), "the second drain")
        text = program.log_text()
        notices = [line.split(NOTICE, 1)[1] for line in text.splitlines() if NOTICE in line]
        check(any(n.startswith("random.ifc could not be opened: ") for n in notices),
              "no \"random.ifc could not be opened: ...\" notice; notices: %r" % notices)
        print("notice: " + notices[-1])

        # Above and below the band about the middle where the empty scene's welcome lettering
        # shows.
        x, y, width, height = box
        half = viewer.LETTERING_HALF_HEIGHT
        top, bottom = height // 2 - half, height // 2 + half
        outside = [(x, y, width, top), (x, y + bottom, width, height - bottom)]

        def empty():
            shot = viewer.capture(work, "broken.png")
            return shot if all(shares(pixels(shot, part))[0] < 0.01 for part in outside) else None
        shot = wait_for(empty, "the viewport to show only its background", timeout=30)
        print("%s: the viewport shows its background only, but for the welcome lettering" % shot)

        # 4. Still usable: the model again.
        program.hand(os.path.abspath(args.model))
        shot_of_model(program, work, box, "again.png", 3)
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


def model_smoke_main(run, extra_arguments=()):
    """The command line of a smoke on one model file: --program, --work, --model and the
    `extra_arguments` (name, default) pairs; skipped (77) without the model or a Vulkan driver."""
    options = (("--model", {"required": True}),
               *((name, {"default": default}) for name, default in extra_arguments))
    return viewer.smoke_main(run, options, lambda args: None if os.path.isfile(args.model)
                             else "no model at " + args.model)


if __name__ == "__main__":
    sys.exit(model_smoke_main(run_smoke, (("--bench", ""),)))
