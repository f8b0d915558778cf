#!/usr/bin/env python3
"""A federation setup too large for the free memory refused before any load; a smaller one of
the same house loaded.

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_federation_memory_smoke.py --program build/.../quovix-desktop \
        --work /tmp/federation-memory-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

The members are hard links to the one house (copies where links cannot be made) in the setup's
own folder. Both starts leave the program AVAILABLE_MB of MemAvailable (the guard's reserve
variable takes the rest), as on a machine with that much free:
1. The program started on a setup of 300 members: the log refuses the setup with its predicted
   figure before any member reaches the load guard, the hub's notice says so with the count and
   the figures, and the program goes on with an empty scene (its memory, the tree's Pss, is
   sampled there as the base); a screenshot keeps the notice.
2. The program started on a setup of 30 of the same members: the batch is predicted to fit, every
   member loads, the tree's peak above the base stays within the batch's prediction, and above
   the settled tree within twice one member's share. The peak, the settled tree and the growth
   per member are printed.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, wait_for, capture)
import federation_memory_bench as bench  # noqa: E402  (write_setup, tree_pss_mb, mem_available_mb)

check = viewer.check
AVAILABLE_MB = 6000
LARGE, SMALL = 300, 30
JITTER_MB = 8.0
REFUSAL = re.compile(r"native federation [^\n]*: refused: (\d+) members predicted at about "
                     r"(\d+) MB[^\n]*, (\d+) MB available")
PREDICTED = re.compile(r"native federation [^\n]*: (\d+) members predicted at about (\d+) MB")
NOTICE_TEXT = "not enough free memory for its %d models (needs about "
DRAINED = "native load queue drained in"
SETTLE = 3.0


def start(args, work, setup):
    env = {"QUOVIX_NATIVE_GUARD_RESERVE_MB":
           str(max(int(bench.mem_available_mb()) - AVAILABLE_MB, 0))}
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(), env=env,
                             args=(setup,))
    viewer.wait_for(viewer.viewer_window, "the viewer window", timeout=viewer.START_TIMEOUT)
    return program


def hub_text(program):
    page = viewer.wait_for(lambda: viewer._page(program), "a page to call commands from")
    try:
        reply = page.call("shared_state_snapshot")
    finally:
        page.close()
    return json.dumps(reply, ensure_ascii=False)


def refused_run(args, work, setup):
    program = start(args, work, setup)
    try:
        found = viewer.wait_for(lambda: REFUSAL.search(program.log_text()),
                                "the refusal of the %d-member setup" % LARGE, timeout=120)
        members, predicted, available = (int(v) for v in found.groups())
        check(members == LARGE, "the refusal counted %d members" % members)
        check(predicted > available, "refused at %d MB predicted with %d MB available" %
              (predicted, available))
        text = program.log_text()
        check("native guard: " not in text, "a member reached the load guard after the refusal")
        check("native model load started" not in text, "a member began to load")
        notice = viewer.wait_for(lambda: (NOTICE_TEXT % LARGE) in hub_text(program) or None,
                                 "the refusal in the hub's notice", timeout=30)
        check(notice, "no notice")
        time.sleep(SETTLE)
        base = bench.tree_pss_mb(program.process.pid)[2]
        shot = viewer.capture(work, "refused.png")
        print("%s: refused %d members, predicted %d MB, available %d MB, base %.0f MB" %
              (shot, members, predicted, available, base))
        return base
    finally:
        program.stop()


def loaded_run(args, work, setup, base):
    program = start(args, work, setup)
    try:
        pid = program.process.pid
        peak = 0.0
        deadline = time.monotonic() + 240
        while DRAINED not in program.log_text():
            check(program.alive(), "the program ended")
            check(time.monotonic() < deadline, "the %d members never finished loading" % SMALL)
            peak = max(peak, bench.tree_pss_mb(pid)[2])
            time.sleep(0.2)
        time.sleep(SETTLE)
        end = bench.tree_pss_mb(pid)[2]
        peak = max(peak, end)
        text = program.log_text()
        ready = text.count("native model ready: ")
        check(ready == SMALL, "%d of %d members loaded" % (ready, SMALL))
        found = PREDICTED.search(text)
        check(found and int(found.group(1)) == SMALL, "no prediction logged for the batch")
        predicted = int(found.group(2))
        check(peak - base <= predicted, "the tree peaked %.0f MB above the empty program, more "
              "than the %d MB predicted" % (peak - base, predicted))
        # What loading costs beyond what stays: no more than two members' settled share (plus
        # the jitter of sampling the web views while they lay out the tree).
        per_member = max(0.0, (end - base) / SMALL)
        check(peak - end <= 2 * per_member + JITTER_MB,
              "the tree peaked %.0f MB above its settled %.0f MB, more than twice one member's "
              "%.1f MB" % (peak - end, end, per_member))
        shot = viewer.capture(work, "loaded.png")
        print("%s: %d members loaded, predicted %d MB; peak %.0f MB, settled %.0f MB, base %.0f "
              "MB, %.1f MB per member settled" % (shot, SMALL, predicted, peak, end, base,
                                                  (end - base) / SMALL))
    finally:
        program.stop()


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    large = bench.write_setup(os.path.join(work, "large"), os.path.abspath(args.model), LARGE)
    small = bench.write_setup(os.path.join(work, "small"), os.path.abspath(args.model), SMALL)
    try:
        base = refused_run(args, viewer.fresh_work(os.path.join(work, "refused")), large)
        loaded_run(args, viewer.fresh_work(os.path.join(work, "loaded")), small, base)
    finally:  # the links (or copies) go; the logs and screenshots stay
        for folder in ("large", "small"):
            shutil.rmtree(os.path.join(work, folder), ignore_errors=True)


def main():
    return viewer.smoke_main(run_smoke, (("--model", {"required": True}),),
                             lambda args: None if os.path.isfile(args.model)
                             else "no model " + args.model)


if __name__ == "__main__":
    sys.exit(main())
