#!/usr/bin/env python3
"""Odd but readable files open one after another in one running native viewer, and what is wrong
is said once, in words and in one log line each.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_odd_files_smoke.py --program build/.../quovix-desktop --work /tmp/odd \
        --model engine/core/tests/fixtures/small_house.ifc

On lavapipe, in the app layout, from the small house (--model):
1. The program starts over a settings file cut inside its JSON: it keeps the bytes as
   native-renderer.json.corrupt, logs "settings file ... cannot be read" and saves the defaults.
2. The house with a 70 KB FILE_DESCRIPTION, named at the launch, is opened by the page; then,
   as the Open button opens picked files ("native_open_paths"), the house with a comment after
   its end, padded with NUL bytes, and cut short. Each is taken by the open and drained by the
   loader; only the cut one is reported incomplete ("... is incomplete: ... it is truncated").
3. A file of random bytes whose name holds a line break and a forged error line, opened as the
   model panel opens a typed path ("native_spike_open_ifc"), is refused, and the log keeps it
   on its lines: no line of the log starts with the forged text, which shows as "\\n[error]".
4. The window is still usable: the first house opens again (odd.png; cut.png shows the cut
   house with its notice).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (since, wait_for, model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, config_dir)

check = viewer.check
DRAINED = opened.DRAINED
INCOMPLETE = " is incomplete: "
TRUNCATED = "it is truncated"
FORGED = "[error][app_lib] forged line"


def odd_files(house, work):
    """The unusual files made of the house, by name, and the cut one's name."""
    description = b"FILE_DESCRIPTION(('ViewDefinition [DesignTransferView]')"
    at = house.find(description)
    check(at >= 0, "the house has no FILE_DESCRIPTION to lengthen")
    at += len(description) - 2
    files = {
        "long-header.ifc": house[:at] + b",'" + b"x" * (70 * 1024) + b"'" + house[at:],
        "comment-after-end.ifc": house + b"/* written by an exporter */\n",
        "nul-padded.ifc": house + b"\0" * 4096,
        # Past the walls, before the slab and the containment: it holds a part of the house.
        "cut.ifc": house[:house.find(b"#45=")],
    }
    paths = {}
    for name, data in files.items():
        paths[name] = os.path.join(work, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    with open(args.model, "rb") as f:
        house = f.read()
    files = odd_files(house, work)
    forged = os.path.join(work, "x\n" + FORGED + ".ifc")
    with open(forged, "wb") as f:
        f.write(bytes((i * 131 + 7) % 251 for i in range(4096)))
    settings = os.path.join(viewer.config_dir(work), "native-renderer.json")
    broken_settings = b'{"mode":"native","lighting":"cri'
    with open(settings, "wb") as f:
        f.write(broken_settings)

    names = list(files)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(*(files[n] for n in names), forged))
    page = None
    try:
        # 1. The settings kept aside and said so.
        opened.wait_for(lambda: "cannot be read" in program.log_text(), "the settings warning")
        check("settings file " + settings + " cannot be read" in program.log_text(),
              "the settings warning names another file")
        with open(settings + ".corrupt", "rb") as f:
            check(f.read() == broken_settings, "the kept settings differ from the broken file")
        with open(settings, "rb") as f:
            check(f.read() != broken_settings, "the broken settings file was not reset")
        print("settings: kept as native-renderer.json.corrupt, the defaults saved")

        # 2. The first file opened by the page at the start, the others as picked files.
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        for count, name in enumerate(names, start=1):
            if count > 1:
                reply = page.call("native_open_paths", {"paths": [files[name]], "add": False},
                                  timeout=60)
                check(isinstance(reply, dict) and "ok" in reply and
                      reply["ok"].get("queued") == 1 and reply["ok"].get("problems") == [],
                      "%s was not queued: %r" % (name, reply))
            opened.wait_for(lambda: opened.READY.search(
                opened.since(program.log_text(), count, DRAINED) or ""),
                "%s loaded and drawn" % name)
            reports = [line for line in program.log_text().splitlines()
                       if files[name] + INCOMPLETE in line]
            if name == "cut.ifc":
                check(reports and TRUNCATED in reports[-1],
                      "the cut file was not reported truncated")
                print("%s: loaded; %s" % (name, reports[-1].split(INCOMPLETE, 1)[1]))
                print("%s: the cut house and its notice" % viewer.capture(work, "cut.png"))
            else:
                check(not reports, "%s reported incomplete: %r" % (name, reports))
                print("%s: loaded, nothing to report" % name)

        # 3. The forged name: refused, and its break escaped in every line that names it.
        reply = page.call("native_spike_open_ifc", {"path": forged})
        check(reply == {"ok": None}, "native_spike_open_ifc answered %r" % (reply,))
        opened.wait_for(lambda: opened.since(program.log_text(), len(names) + 1, DRAINED),
                        "the forged file's load to end")
        lines = program.log_text().splitlines()
        check(not any(line.startswith(FORGED) for line in lines),
              "a file name wrote a line of its own into the log")
        escaped = [line for line in lines if "x\\n" + FORGED in line]
        check(escaped, "no log line names the forged file with its break escaped")
        print("forged name: %d log line(s) name it, escaped; none starts a line" % len(escaped))

        # 4. Still usable: the long-headed house opens again.
        reply = page.call("native_open_paths", {"paths": [files[names[0]]], "add": False},
                          timeout=60)
        check(isinstance(reply, dict) and reply.get("ok", {}).get("queued") == 1,
              "the house was not queued again: %r" % (reply,))
        # The ready status follows the first presented frame that holds the whole model.
        opened.wait_for(lambda: opened.READY.search(
            opened.since(program.log_text(), len(names) + 2, DRAINED) or ""),
            "the house drawn again")
        check(program.alive(), "the program ended")
        shot = viewer.capture(work, "odd.png")
        print("%s: the window after the odd files, the house open again" % shot)
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
