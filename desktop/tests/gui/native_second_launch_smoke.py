#!/usr/bin/env python3
"""Later launches while the open model holds unsaved work, and a setup with many outside members.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_second_launch_smoke.py --program build/.../quovix-desktop \
        --work /tmp/second-launch-smoke --models ../shared/ifc/real-models

On lavapipe, in the application layout, the program started on a copy of the house:
1. Once it is drawn, the hub's "markup" gets one rectangle: work no file holds.
2. A second start names another copy: the question "Replace the open models?" shows
   (replace.png); closed with Escape, the first model stays and the second is added to it.
3. A third start names a third copy: the question again; its "Replace" button, clicked, leaves
   that copy alone in the scene.
4. A start naming a file that does not exist asks nothing, leaves the scene as it is, and the
   notice says what a first start says of it: "Project not opened: No model opened. gone.ifc:
   read error: No such file or directory".
5. A start naming a setup of 20 members outside its folder (one spelt with "..") asks "Open
   files outside the setup's folder?" listing each as the file it is (consent.png, and scrolled
   to its end consent-end.png); closed with Escape, nothing opens.
6. The window still answers (after.png), and closing it ends the program with status 0.
Without a Vulkan driver or without the sample model the smoke is skipped (exit status 77).
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402  (xdotool, windows_named, geometry, request_close)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, capture, wait_for)

HOUSE = "IfcOpenHouse_IFC4.ifc"
REPLACE_TITLE = "Replace the open models?"
CONSENT_TITLE = "Open files outside the setup's folder?"
MISSING_NOTICE = ("Project not opened: No model opened. gone.ifc: read error: "
                  "No such file or directory")
OUTSIDE_MEMBERS = 20
LOAD_TIMEOUT = 240.0
DRAINED = "native load queue drained in"

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def hub_value(page, key):
    reply = page.call("shared_state_snapshot")
    check(isinstance(reply, dict) and "ok" in reply, "shared_state_snapshot answered %r" % reply)
    record = reply["ok"].get(key) if isinstance(reply["ok"], dict) else None
    return record.get("value") if isinstance(record, dict) else None


def model_names(page):
    models = hub_value(page, "models")
    return [m.get("name") for m in models] if isinstance(models, list) else []


def drained(program, count):
    """Whether the load queue has drained `count` times (each open's loads done)."""
    return program.log_text().count(DRAINED) >= count


def launch(program, path):
    """A later start naming `path`: it hands its arguments to the running program and ends."""
    done = subprocess.run([program.path, path], env=program.env, capture_output=True, text=True,
                          timeout=60)
    check(done.returncode == 0, "the later start ended with status %d: %s" %
          (done.returncode, done.stderr[-2000:]))


def title_pattern(title):
    """The title as the anchored regular expression window searches take."""
    return title.replace("?", "[?]")


def dialog(title, timeout=60):
    def shown():
        found = eula_smoke.windows_named(title_pattern(title))
        return found[0] if found else None
    return viewer.wait_for(shown, "the question %r" % title, timeout=timeout)


def close_with_escape(window, title):
    eula_smoke.xdotool("windowfocus", "--sync", window)
    eula_smoke.xdotool("key", "--clearmodifiers", "Escape")
    viewer.wait_for(lambda: not eula_smoke.windows_named(title_pattern(title)), "the question to close",
                    timeout=20)


def names_become(page, expected, what):
    def settled():
        names = model_names(page)
        return names if names == expected else None
    try:
        return viewer.wait_for(settled, what, timeout=LOAD_TIMEOUT)
    except SmokeFailure:
        raise SmokeFailure("%s: the models are %r, not %r" % (what, model_names(page), expected))


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    house = os.path.join(os.path.abspath(args.models), HOUSE)
    copies = {}
    for name in ("first.ifc", "second.ifc", "third.ifc"):
        copies[name] = os.path.join(work, name)
        shutil.copyfile(house, copies[name])
    # The setup's members lie beside its folder; the last is spelt through a folder and back.
    members = os.path.join(work, "members")
    os.makedirs(os.path.join(members, "sub"))
    os.makedirs(os.path.join(work, "site"))
    entries = []
    for i in range(1, OUTSIDE_MEMBERS + 1):
        path = os.path.join(members, "m%02d.ifc" % i)
        os.link(copies["first.ifc"], path)
        entries.append({"name": os.path.basename(path), "path": path})
    entries[-1]["path"] = os.path.join(members, "sub", "..", "m%02d.ifc" % OUTSIDE_MEMBERS)
    setup = os.path.join(work, "site", "Site.quovixfed.json")
    with open(setup, "w") as f:
        json.dump({"kind": "quovix.federation-setup", "version": 5, "models": entries}, f)

    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(copies["first.ifc"],))
    page = None
    try:
        window, _, _ = viewer.wait_for(viewer.viewer_window, "the viewer window")
        page = viewer.wait_for(lambda: viewer._page(program), "a page to call commands from")
        names_become(page, ["first.ifc"], "the first model")
        viewer.wait_for(lambda: drained(program, 1), "the first load to end", timeout=LOAD_TIMEOUT)

        # 1. Unsaved work: a markup rectangle.
        corner = lambda x, y: {"x": x, "y": y, "z": 3.0}  # noqa: E731
        item = {"id": "smoke-1", "kind": "rect", "color": "#e03131", "size": "m",
                "pts": [corner(-2, -2), corner(2, -2), corner(2, 2), corner(-2, 2)],
                "normal": {"x": 0, "y": 0, "z": 1}}
        reply = page.call("shared_state_set", {"key": "markup",
                                               "value": {"enabled": False, "items": [item]}})
        check(isinstance(reply, dict) and "ok" in reply, "shared_state_set answered %r" % reply)

        # 2. The question; Escape adds.
        launch(program, copies["second.ifc"])
        question = dialog(REPLACE_TITLE)
        shot = viewer.capture(work, "replace.png")
        print("question shown: " + shot)
        close_with_escape(question, REPLACE_TITLE)
        names_become(page, ["first.ifc", "second.ifc"], "the question closed: added")
        print("closed: first.ifc kept, second.ifc added")
        viewer.wait_for(lambda: drained(program, 2), "the added load to end", timeout=LOAD_TIMEOUT)

        # 3. Replace, clicked: the rightmost button at the dialog's foot.
        launch(program, copies["third.ifc"])
        question = dialog(REPLACE_TITLE)
        x, y, width, height = eula_smoke.geometry(question)
        eula_smoke.xdotool("mousemove", str(x + width - 40), str(y + height - 18), "click", "1")
        viewer.wait_for(lambda: not eula_smoke.windows_named(title_pattern(REPLACE_TITLE)),
                        "the question to close on Replace", timeout=20)
        names_become(page, ["third.ifc"], "Replace chosen")
        print("Replace: third.ifc alone")
        viewer.wait_for(lambda: drained(program, 3), "the replacing load to end",
                        timeout=LOAD_TIMEOUT)

        # 4. A missing file: told as a first start tells it, nothing asked.
        launch(program, os.path.join(work, "gone.ifc"))

        def told():
            notice = hub_value(page, "notice")
            return notice if isinstance(notice, dict) and "gone.ifc" in notice.get("text", "") \
                else None
        notice = viewer.wait_for(told, "the notice of the missing file", timeout=30)
        check(notice.get("text") == MISSING_NOTICE, "the notice reads %r" % notice.get("text"))
        time.sleep(2)
        check(not eula_smoke.windows_named(title_pattern(REPLACE_TITLE)), "a missing file was asked about")
        check(model_names(page) == ["third.ifc"], "the missing file changed the scene: %r" %
              model_names(page))
        print("missing file: %s" % notice.get("text"))

        # 5. The consent lists all twenty, canonical.
        launch(program, setup)
        consent = dialog(CONSENT_TITLE)
        time.sleep(1)  # drawn whole before the capture
        shot = viewer.capture(work, "consent.png")
        print("consent shown: " + shot)
        # The list's end, scrolled to: the last member, named through "sub/..", as it resolves.
        x, y, width, height = eula_smoke.geometry(consent)
        eula_smoke.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        eula_smoke.xdotool("key", "--clearmodifiers", "ctrl+End")
        time.sleep(1)
        shot = viewer.capture(work, "consent-end.png")
        print("consent scrolled to its end: " + shot)
        close_with_escape(consent, CONSENT_TITLE)
        time.sleep(2)
        check(model_names(page) == ["third.ifc"], "a refused setup changed the scene: %r" %
              model_names(page))
        print("consent refused: the scene kept")

        # 6. Still usable.
        check(page.evaluate("1 + 1") == 2, "the page no longer evaluates scripts")
        time.sleep(2)
        print("after: " + viewer.capture(work, "after.png"))
        page.close()
        page = None
        eula_smoke.request_close(window)
        try:
            status = program.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise SmokeFailure("the program did not end after its window was closed")
        check(status == 0, "the program ended with status %d" % status)
        print("closed: status 0")
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run_smoke, (HOUSE,)))
