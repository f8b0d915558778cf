#!/usr/bin/env python3
"""An IFCZIP bomb is put to the user, and what was unpacked goes when the program ends.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_ifczip_smoke.py --program build/.../quovix-desktop --work /tmp/ifczip \
        --model engine/core/tests/fixtures/small_house.ifc

On lavapipe, in the program's own layout:
1. A leftover of a killed run sits in the cache; the program starts on "house.ifczip" (the model
   in an archive) with "bomb.ifczip" (512 MiB of zeros packed into about 2 MB) named after it.
   The house loads and draws, from the cache folder (nothing is unpacked under the
   configuration folder), and the leftover is gone.
2. The page opens the bomb as a picked file ("native_open_paths"): a question "Unpack a very
   large model?" comes up in a window of its own (bomb-question.png in the work folder);
   Escape answers it with no. The open reports the refusal, and nothing of the bomb is written
   (bomb-declined.png: the window after it). Where the question's window lay, the screen shows
   again what it showed before the question (bomb-before.png): the idle viewer redraws what the
   window uncovered instead of keeping its picture.
3. SIGTERM ends the program with status 0, and the cache holds no extraction any more.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import os
import re
import signal
import subprocess
import sys
import threading
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (windows_named, xdotool)
import native_open_smoke as opened  # noqa: E402  (since, wait_for, model_smoke_main)
import native_tree_smoke as tree  # noqa: E402  (differing_pixels)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, _page)

check = viewer.check
QUESTION_TITLE = "Unpack a very large model?"
REFUSED = "ifczip: not unpacked: the model bomb.ifc grows from "
BOMB_BYTES = 512 << 20
EXIT_BOUND = 10.0
# Of the pixels where the question lay, at most this share may differ from the shot before it
# (a notice or a status line in a panel under it); its left-over picture differs almost all over.
UNCOVERED_DIFFERENT = 0.05
# The middle of the viewer window (at the screen's corner without a window manager), where the
# question comes up: still between two shots once the viewer has nothing left to draw.
MIDDLE = (300, 200, 800, 500)


def write_bomb(path):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("bomb.ifc", "w", force_zip64=False) as entry:
            chunk = bytes(1 << 20)
            for _ in range(BOMB_BYTES >> 20):
                entry.write(chunk)


def window_box(window):
    """A window's rectangle on the screen (x, y, width, height)."""
    rc, out = eula_smoke.xdotool("getwindowgeometry", "--shell", window)
    check(rc == 0, "no geometry for window %s" % window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def differing_share(a, b, box, fuzz=10):
    """The share of the pixels of `box` that differ between two screenshots by more than `fuzz`
    per cent (by default loose: shading may settle between them; a left-over picture of another
    window differs by far more)."""
    return tree.differing_pixels(a, b, box, fuzz) / max(1, box[2] * box[3])


def extractions(root):
    """The extraction directories under `root` and the files in each."""
    if not os.path.isdir(root):
        return {}
    return {name: sorted(os.listdir(os.path.join(root, name))) for name in os.listdir(root)
            if os.path.isdir(os.path.join(root, name))}


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    house = os.path.join(work, "house.ifczip")
    with zipfile.ZipFile(house, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.write(args.model, "site/house.ifc")
    bomb = os.path.join(work, "bomb.ifczip")
    write_bomb(bomb)
    print("bomb.ifczip: %d bytes, declaring %d" % (os.path.getsize(bomb), BOMB_BYTES))
    root = os.path.join(work, "cache", "org.quovix.Desktop", "ifczip")
    leftover = os.path.join(root, "00000000deadbeef")
    os.makedirs(leftover)
    with open(os.path.join(leftover, "killed.ifc"), "w") as f:
        f.write("left by a run that was killed")

    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(house, bomb))
    page = None
    try:
        # 1. The house, from the cache folder; the leftover gone.
        opened.wait_for(lambda: opened.READY.search(
            opened.since(program.log_text(), 1, opened.DRAINED) or ""), "the house drawn")
        held = extractions(root)
        check(list(held.values()) == [[".used", "house.ifc"]],
              "the cache holds %r, not the house alone" % (held,))
        check(not os.path.exists(os.path.join(viewer.config_dir(work), "ifczip")),
              "an archive was unpacked under the configuration folder")
        print("house: drawn from %s; the killed run's leftover pruned" % root)

        # 2. The bomb, asked about and declined.
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        # Asked only once the viewer is idle: a frame drawn for some other reason after the
        # question goes would hide a viewer that never redraws what a window uncovered.
        shots = []

        def still():
            shots.append(viewer.capture(work, "bomb-before-%d.png" % (len(shots) % 2)))
            return len(shots) > 1 and differing_share(shots[-2], shots[-1], MIDDLE, fuzz=1) == 0
        opened.wait_for(still, "the viewer to be still", timeout=30)
        before = os.path.join(work, "bomb-before.png")
        os.replace(shots[-1], before)
        asked = {}

        def answer():
            dialog = eula_smoke.windows_named(re.escape(QUESTION_TITLE)) # a pattern: "?"
            if not dialog:
                return None
            asked["shot"] = viewer.capture(work, "bomb-question.png")
            asked["box"] = window_box(dialog[0])
            eula_smoke.xdotool("windowactivate", "--sync", dialog[0])
            eula_smoke.xdotool("key", "Escape")
            return dialog

        reply = {}
        # The reply comes once the question is answered, so it is waited for beside the answer.
        caller = threading.Thread(target=lambda: reply.setdefault(
            "r", page.call("native_open_paths", {"paths": [bomb], "add": True}, timeout=120)))
        caller.start()
        opened.wait_for(answer, "the question about the bomb", timeout=60)
        caller.join(130)
        print("%s: the question" % asked["shot"])
        result = reply.get("r")
        problems = result.get("ok", {}).get("problems", []) if isinstance(result, dict) else []
        error = result.get("error", "") if isinstance(result, dict) else ""
        text = " ".join(problems) + error
        check(REFUSED in text, "the bomb's open answered %r" % (result,))
        check(extractions(root).keys() == held.keys(),
              "the declined bomb left %r" % (extractions(root),))
        print("bomb: declined; %s" % text[:160])
        opened.wait_for(lambda: not eula_smoke.windows_named(re.escape(QUESTION_TITLE)),
                        "the question's window to close", timeout=30)
        # The frame that redraws the uncovered part comes within a moment; a viewer that keeps
        # the question's picture never gets there.
        shares = []

        def uncovered():
            shot = viewer.capture(work, "bomb-declined.png")
            shares.append(differing_share(before, shot, asked["box"]))
            return shot if shares[-1] <= UNCOVERED_DIFFERENT else None
        try:
            shot = opened.wait_for(uncovered, "the question's place drawn again", timeout=15)
        except viewer.SmokeFailure:
            raise viewer.SmokeFailure(
                "where the question lay %r, %.1f %% of the pixels still differ from before it "
                "(at most %.0f %% wanted): its picture stayed" %
                (asked["box"], shares[-1] * 100 if shares else 100, UNCOVERED_DIFFERENT * 100))
        print("%s: the window after the no; where the question lay %r, %.1f %% differs from %s" %
              (shot, asked["box"], shares[-1] * 100, before))

        # 3. The end: nothing unpacked stays.
        page.close()
        page = None
        program.process.send_signal(signal.SIGTERM)
        try:
            status = program.process.wait(timeout=EXIT_BOUND)
        except subprocess.TimeoutExpired:
            raise viewer.SmokeFailure("the program did not end within %.0f s" % EXIT_BOUND)
        check(status == 0, "SIGTERM ended the program with status %d" % status)
        check(extractions(root) == {}, "after the end the cache holds %r" % (extractions(root),))
        print("exit: status 0, the cache folder %s holds no extraction" % root)
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
