#!/usr/bin/env python3
"""Every hostile input we know of, opened in turn in one running native viewer, leaves it usable.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_hostile_table_smoke.py --program build/.../quovix-desktop \
            --work /tmp/hostile --model engine/core/tests/fixtures/small_house.ifc

On lavapipe, in the app layout, the program started on the small house (--model). Then each row
of INPUTS is made from the house (or from nothing) and handed to the running program the way
a file manager does (a second start with the file), or to the page command that reads that
kind of file; each row says what must come of it:
  loads      the load drains and the viewer reports the model ready;
  notice     it loads and the log names it with the words given (a cut file);
  refused    the load or the command refuses it, with the words given, at once.
Between rows the page must still evaluate a script, and after the rows that reach the panels
(a 64 MiB name, 20,000 nested aggregates, an aggregation loop) the left page's tree is read:
the name arrives cut, the deep tree has its rows, the loop lists the site once.
The IFCZIP bomb's question (bomb-question.png) is declined with Escape and nothing of it is
unpacked; the setup of 300 houses is refused as a whole against the memory the guard is left.
At the end the house opens again and draws (hostile.png); the program never ended.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import federation_memory_bench as fedmem  # noqa: E402  (mem_available_mb)
import eula_smoke  # noqa: E402  (windows_named, xdotool)
import native_ifczip_smoke as ifczip  # noqa: E402  (write_bomb, extractions, QUESTION_TITLE)
import native_odd_files_smoke as odd  # noqa: E402  (odd_files: the unusual files of the house)
import native_open_smoke as opened  # noqa: E402  (since, wait_for, model_smoke_main)
import native_tree_smoke as tree  # noqa: E402  (page_of, rows)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture)

check = viewer.check
DRAINED = opened.DRAINED
NOT_REGULAR = "is not a regular file"
# What the page may show of one name: the cap and the ellipsis that marks a cut.
NAME_CAP = 4096
ELLIPSIS = "\u2026"
LONG_NAME = 64 * 1024 * 1024
NESTED = 20000
# A page command that waits on a FIFO never answers; one that refuses it answers well within this.
PAGE_ANSWER = 30.0
FORGED = "[error][app_lib] forged line"
# A setup of this many houses is judged against AVAILABLE_MB of free memory as a whole.
MEMBERS = 300
AVAILABLE_MB = 6000


def with_records(house, records):
    """The house with `records` (text lines) added before the end of its DATA section."""
    end = house.rfind(b"ENDSEC;")
    return house[:end] + "".join(r + "\n" for r in records).encode() + house[end:]


def long_name(house):
    """The building named with 64 MiB of letters: a name no panel may take whole."""
    old = b"'House'"
    check(old in house, "the house has no building named 'House'")
    return house.replace(old, b"'" + b"N" * LONG_NAME + b"'", 1)


def nested(house):
    """20,000 proxies below the storey, each aggregating the next."""
    records, first = [], 1000
    for i in range(NESTED):
        records.append("#%d=IFCBUILDINGELEMENTPROXY('%s',#5,'Part %d',$,$,$,$,$,$);" %
                       (first + 2 * i, guid(i), i))
    records.append("#%d=IFCRELAGGREGATES('%s',#5,$,$,#23,(#%d));" %
                   (first + 2 * NESTED, guid(NESTED), first))
    for i in range(NESTED - 1):
        records.append("#%d=IFCRELAGGREGATES('%s',#5,$,$,#%d,(#%d));" %
                       (first + 2 * i + 1, guid(NESTED + 1 + i), first + 2 * i,
                        first + 2 * i + 2))
    return with_records(house, records)


def cyclic(house):
    """The building also aggregating the site above it: a loop the tree must walk once."""
    return with_records(house, ["#60=IFCRELAGGREGATES('%s',#5,$,$,#21,(#19));" % guid(1)])


def far_setup():
    """A federation setup placing the house 3.4e38 m away: a view could never frame it."""
    member = {"order": 0, "name": "far-house.ifc", "path": "far-house.ifc", "hidden": False,
              "tag": None, "layers": None,
              "transform": {"tx": 3.4e38, "ty": 0.0, "tz": 0.0, "rx": 0.0, "ry": 0.0,
                            "rz": 0.0, "lengthUnitScale": 1.0}}
    return json.dumps({"kind": "quovix.federation-setup", "version": 5,
                       "savedAt": "2026-01-01T00:00:00.000Z", "models": [member]}).encode()


def setup_of(work, house, count):
    """A setup of `count` members, each a hard link to the house in a folder of its own."""
    folder = os.path.join(work, "members-%d" % count)
    os.makedirs(folder)
    source = os.path.join(folder, "house.ifc")
    with open(source, "wb") as f:
        f.write(house)
    models = []
    for i in range(count):
        name = "house-%03d.ifc" % i
        os.link(source, os.path.join(folder, name))
        models.append({"order": i, "name": name, "path": name, "hidden": False, "tag": None,
                       "layers": None, "transform": None})
    path = os.path.join(folder, "members.quovixfed.json")
    with open(path, "w") as f:
        json.dump({"kind": "quovix.federation-setup", "version": 5,
                   "savedAt": "2026-01-01T00:00:00.000Z", "models": models}, f)
    return path


def guid(n):
    """A GlobalId (22 characters of the IFC alphabet) unique per `n`."""
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
    text = ""
    for _ in range(22):
        text += alphabet[n % 64]
        n //= 64
    return "1" + text[1:]


def random_bytes():
    return bytes((i * 131 + 7) % 251 for i in range(4096))


def inputs(house, work):
    """The table: (name, how it reaches the program, what must come of it, words, bytes or
    None for a FIFO). `how` is "open" (a second start) or a page command taking {"path"}."""
    unusual = odd.odd_files(house, work)
    table = [(name, "open", "notice" if name == "cut.ifc" else "loads",
              odd.TRUNCATED if name == "cut.ifc" else None, None) for name in unusual]
    table += [
        ("long-name.ifc", "open", "loads", None, long_name(house)),
        ("nested.ifc", "open", "loads", None, nested(house)),
        ("cyclic.ifc", "open", "loads", None, cyclic(house)),
        ("far-house.ifc", None, None, None, house),
        ("far.quovixfed.json", "open", "refused", "Invalid federation transform", far_setup()),
        ("x\n" + FORGED + ".ifc", "open", "refused", "is not an IFC file", random_bytes()),
        ("pipe.ifc", "open", "refused", NOT_REGULAR, None),
        ("pipe.ifczip", "open", "refused", NOT_REGULAR, None),
        ("pipe.ifcx", "open", "refused", NOT_REGULAR, None),
        ("elsewhere.ifcx", "native_ifcx_metadata", "refused", "file access refused",
         b'{"header":{},"data":[]}'),
        ("bomb.ifczip", "asked", "refused", "not unpacked", b""),
        ("members.quovixfed.json", "open", "refused",
         "not enough free memory for its %d models" % MEMBERS, b""),
    ]
    paths = {}
    for name, how, _, _, data in table:
        path = os.path.join(work, name)
        if name in unusual:
            path = unusual[name]
        elif name == "bomb.ifczip":
            ifczip.write_bomb(path)
        elif name == "members.quovixfed.json":
            path = setup_of(work, house, MEMBERS)
        elif data is None:
            os.mkfifo(path, 0o600)
        else:
            with open(path, "wb") as f:
                f.write(data)
        paths[name] = path
    return table, paths


def lines_naming(program, path):
    return [line for line in program.log_text().splitlines() if path in line]


def answers(page):
    """The page still runs scripts, within the bound a user would wait."""
    started = time.monotonic()
    check(page.evaluate("1 + 1") == 2, "the page no longer answers")
    return time.monotonic() - started


def hand(program, path):
    """A second start with `path`, as a file manager opens a file: it hands the file to the
    running window and ends."""
    done = subprocess.run([program.path, path], env=program.env, capture_output=True,
                          text=True, timeout=60)
    check(done.returncode == 0, "the second start with %s ended with status %d: %s" %
          (path, done.returncode, done.stderr[-2000:]))


def status_text(program):
    """What the status bar says (the bottom page), or "" while it is not listed."""
    bottom = tree.page_of(program, "bottom")
    if bottom is None:
        return ""
    try:
        return bottom.evaluate("document.body.innerText") or ""
    finally:
        bottom.close()


def decline_question(work):
    """Escape on the unpack question once it shows; its screenshot's path."""
    def answer():
        dialog = eula_smoke.windows_named(re.escape(ifczip.QUESTION_TITLE))
        if not dialog:
            return None
        shot = viewer.capture(work, "bomb-question.png")
        eula_smoke.xdotool("windowactivate", "--sync", dialog[0])
        eula_smoke.xdotool("key", "Escape")
        return shot
    return opened.wait_for(answer, "the question about unpacking the bomb", timeout=60)


def open_row(program, name, path, expect, words, drains, asked=False):
    """One row handed to the running window; the count of drains after it and what came.
    `asked`: the open puts a question to the user first, which is declined."""
    before = set(status_text(program).splitlines())
    hand(program, path)
    if asked:
        decline_question(program.work)

    def settled():
        text = program.log_text()
        if text.count(DRAINED) > drains:
            return "drained"
        if expect != "refused" or not words:
            return None
        if any(path in line and words in line for line in text.splitlines()):
            return "said"
        # The status bar keeps the last refusal: a line counts when it names this file or was
        # not there before.
        base = os.path.basename(path)
        status = [line for line in status_text(program).splitlines() if words in line and (
            base in line or base.replace("\n", " ") in line or line not in before)]
        return "status: " + status[0] if status else None
    how = opened.wait_for(settled, "%s to be loaded or refused" % name)
    if how.startswith("status: "):
        return drains, "the status bar says " + how[len("status: "):]
    if how == "drained":
        drains += 1
    tail = opened.since(program.log_text(), drains, DRAINED) or ""
    named = lines_naming(program, path)
    if expect == "loads":
        check(how == "drained", "%s was not loaded" % name)
        ready = opened.wait_for(lambda: opened.READY.search(
            opened.since(program.log_text(), drains, DRAINED) or ""), "%s drawn" % name)
        incomplete = [line for line in named if odd.INCOMPLETE in line]
        check(not incomplete, "%s reported incomplete: %r" % (name, incomplete))
        return drains, ready.group(0)
    said = [line for line in named if words is None or words in line]
    check(said, "%s: no log line names it%s; the log after its load:\n%s" %
          (name, " with %r" % words if words else "", tail[-3000:]))
    if expect == "refused":
        check(not opened.READY.search(tail), "%s was refused but reported ready" % name)
    return drains, said[-1].strip()[-200:]


def check_tree(program, name):
    left = tree.page_of(program, "left")
    check(left is not None, "no left page")
    try:
        tree.open_panel(left, "tree")
        rows = opened.wait_for(lambda: tree.rows(left) or None, "the tree's rows for " + name,
                               timeout=60)
        labels = [r["label"] or "" for r in rows]
        if name == "long-name.ifc":
            longest = max(labels, key=len)
            check(len(longest) <= NAME_CAP + 1 and longest.endswith(ELLIPSIS),
                  "the 64 MiB name reached the tree as %d characters" % len(longest))
            return "the name shown cut to %d characters" % len(longest)
        if name == "nested.ifc":
            storey = tree.row_named(left, "Ground floor")
            check(storey is not None, "the deep tree lost its storey: %r" % labels[:10])
            if storey["expanded"] != "true":
                tree.toggle(left, storey)
            part = opened.wait_for(lambda: tree.row_named(left, "Part 0"),
                                   "the first nested part below the storey", timeout=60)
            return "%d rows, the first nested part at depth %d" % (len(tree.rows(left)),
                                                                    part["depth"])
        if name == "cyclic.ifc":
            check(labels.count("Site") == 1, "the looped site is listed %d times" %
                  labels.count("Site"))
            return "the site listed once"
        return ""
    finally:
        left.close()


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    with open(args.model, "rb") as f:
        house = f.read()
    table, paths = inputs(house, work)
    # The memory guard is left AVAILABLE_MB, as on a machine with that much free.
    free_mb = fedmem.mem_available_mb()
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(), args=(args.model,),
                             env={"QUOVIX_NATIVE_GUARD_RESERVE_MB":
                                  str(max(int(free_mb) - AVAILABLE_MB, 0))})
    page = None
    try:
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        drains = 1
        opened.wait_for(lambda: opened.READY.search(
            opened.since(program.log_text(), drains, DRAINED) or ""), "the house drawn")
        for name, how, expect, words, _ in table:
            path = paths[name]
            if how is None:  # a file another row names
                continue
            if how in ("open", "asked"):
                drains, outcome = open_row(program, name, path, expect, words, drains,
                                           asked=how == "asked")
            else:
                reply = page.call(how, {"path": path}, timeout=PAGE_ANSWER)
                error = reply.get("error") if isinstance(reply, dict) else None
                check(error is not None and words in error,
                      "%s of %s answered %r" % (how, name, reply))
                outcome = "refused: " + error[-160:]
            check(program.alive(), "the program ended after " + name)
            took = answers(page)
            extra = check_tree(program, name) if name in ("long-name.ifc", "nested.ifc",
                                                          "cyclic.ifc") else ""
            print("%-22s %-8s %s%s (page answered in %.2f s)" %
                  (name.replace("\n", "\\n")[:22], expect, outcome,
                   "; " + extra if extra else "", took))

        # Nothing of the declined bomb was unpacked.
        unpacked = ifczip.extractions(os.path.join(work, "cache", "org.quovix.Desktop", "ifczip"))
        check(not any("bomb.ifc" in files for files in unpacked.values()),
              "the declined bomb was unpacked: %r" % unpacked)

        # The forged name never starts a log line of its own.
        check(not any(line.startswith(FORGED) for line in program.log_text().splitlines()),
              "a file name wrote a line of its own into the log")

        # Usable at the end: the house opens again and draws.
        drains, outcome = open_row(program, "the house again", args.model, "loads", None,
                                   drains)
        check(program.alive(), "the program ended")
        print("%s: the window after every hostile input, the house open again (%s)" %
              (viewer.capture(work, "hostile.png"), outcome))
    finally:
        if page is not None:
            page.close()
        program.stop()


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
