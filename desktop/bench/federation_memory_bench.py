#!/usr/bin/env python3
"""What opening a federation setup of many copies of one small model costs in memory.

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
        python3 desktop/bench/federation_memory_bench.py \
        --program build/release/desktop/quovix-desktop \
        --model /work/shared/ifc/real-models/IfcOpenHouse_IFC4.ifc [--members 10,100,300]

For each member count the program starts from an empty configuration, with the licence accepted,
on a setup file whose members are hard links to the one model in the setup's own folder (so no
consent is asked). While the setup opens, the proportional set size (Pss of
/proc/PID/smaps_rollup) of the program and every process below it (its web views) is sampled;
the run ends when the load queue has drained, when the open was refused, or when the tree
exceeds --cap-mb (the program is then stopped, so a run cannot take the machine down).
Prints `name: value` lines, per run prefixed with "members_N.":
- load_average, mem_available_mb: the 1-minute load and the available memory at the start;
- pss_start_mb: the tree's first sample, as the program starts;
- outcome: "loaded", "refused" or "cap exceeded";
- seconds: from the start to the drain (or the refusal);
- pss_peak_mb, pss_end_mb: the largest sample and the tree once the drain has settled;
- peak_program_mb, peak_web_mb, end_program_mb, end_web_mb: the program's and the web views'
  shares of the peak sample and of the settled tree;
- refusal: the refusal's log line, for a refused run;
- admitted_loads: the guard's admission lines in the log (0: refused before any load);
- growth_per_member_mb.A_B, peak_growth_per_member_mb.A_B: between two loaded runs of A and B
  members, how much the settled tree and its peak grew per extra member.
With --available-mb the guard's reserve is set (QUOVIX_NATIVE_GUARD_RESERVE_MB) so that this
much of MemAvailable is left to the program, as on a machine with that much free: the
whole-batch check then refuses what would not fit there.
"""

import argparse
import json
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, "..", "tests", "gui")
sys.path.insert(0, GUI)
import mode_smoke  # noqa: E402  (free_port)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, viewer_window)
import proc_figures as proc  # noqa: E402  (the process tree, Pss, the machine)
from proc_figures import emit, load_average, mem_available_mb  # noqa: E402

SETUP_KIND = "quovix.federation-setup"
DRAINED = "native load queue drained in"
REFUSED = re.compile(r"native federation [^\n]*: refused[^\n]*")
SAMPLE_PERIOD = 0.25
SETTLE = 3.0


def tree_pss_mb(pid):
    """The Pss of the program and of everything below it, in MiB: (program, web views, all)."""
    kinds = proc.tree_pss_mb(pid)
    return kinds["program"], kinds["web"], sum(kinds.values())


def write_setup(folder, model, members):
    """A setup of `members` hard links to `model` in `folder`; the setup's path."""
    os.makedirs(folder, exist_ok=True)
    entries = []
    for i in range(members):
        name = "member-%04d.ifc" % i
        target = os.path.join(folder, name)
        try:
            os.link(model, target)
        except OSError:  # another file system: a copy costs the disk, not the figures
            shutil.copyfile(model, target)
        entries.append({"order": i, "name": name, "path": name, "hidden": False, "tag": None,
                        "layers": None, "transform": None})
    setup = os.path.join(folder, "many.quovixfed.json")
    with open(setup, "w") as f:
        json.dump({"kind": SETUP_KIND, "version": 5, "savedAt": "2026-01-01T00:00:00.000Z",
                   "models": entries}, f)
    return setup


def run(args, members):
    prefix = "members_%d." % members
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), str(members)))
    setup = write_setup(os.path.join(work, "proj"), os.path.abspath(args.model), members)
    env = {}
    if args.available_mb is not None:
        reserve = max(int(mem_available_mb()) - args.available_mb, 0)
        env["QUOVIX_NATIVE_GUARD_RESERVE_MB"] = str(reserve)
        emit(prefix + "guard_reserve_mb", reserve)
    started = time.monotonic()
    program = viewer.Program(os.path.abspath(args.program), work, mode_smoke.free_port(),
                             env=env, args=(setup,))
    try:
        pid = program.process.pid
        start_pss = tree_pss_mb(pid)[2]
        peak = (0.0, 0.0, 0.0)
        outcome = None
        deadline = started + args.timeout
        while outcome is None:
            if not program.alive():
                outcome = "ended"
                break
            sample = tree_pss_mb(pid)
            if sample[2] > peak[2]:
                peak = sample
            text = program.log_text()
            refused = REFUSED.search(text)
            if refused:
                outcome = "refused"
                emit(prefix + "refusal", refused.group(0))
            elif DRAINED in text:
                outcome = "loaded"
            elif sample[2] > args.cap_mb:
                outcome = "cap exceeded"
            elif time.monotonic() > deadline:
                outcome = "timeout"
            else:
                time.sleep(SAMPLE_PERIOD)
        seconds = time.monotonic() - started
        if outcome in ("loaded", "refused"):
            time.sleep(SETTLE)
        end_split = tree_pss_mb(pid) if program.alive() else (0.0, 0.0, 0.0)
        end = end_split[2]
        peak = max(peak, tree_pss_mb(pid) if program.alive() else peak, key=lambda s: s[2])
        emit(prefix + "outcome", outcome)
        emit(prefix + "seconds", "%.1f" % seconds)
        emit(prefix + "pss_start_mb", "%.0f" % start_pss)
        emit(prefix + "pss_peak_mb", "%.0f" % peak[2])
        emit(prefix + "peak_program_mb", "%.0f" % peak[0])
        emit(prefix + "peak_web_mb", "%.0f" % peak[1])
        emit(prefix + "pss_end_mb", "%.0f" % end)
        emit(prefix + "end_program_mb", "%.0f" % end_split[0])
        emit(prefix + "end_web_mb", "%.0f" % end_split[1])
        emit(prefix + "admitted_loads", program.log_text().count("native guard: "))
        return outcome, peak[2], end
    finally:
        program.stop()
        shutil.rmtree(os.path.join(work, "proj"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--members", default="10,100,300")
    parser.add_argument("--work", default="/tmp/quovix-federation-memory")
    parser.add_argument("--cap-mb", type=float, default=6000.0,
                        help="stop a run whose tree grows beyond this many MiB")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--available-mb", type=int, default=None,
                        help="leave the program this much of MemAvailable (MiB)")
    args = parser.parse_args()
    emit("load_average", load_average())
    emit("mem_available_mb", mem_available_mb())
    emit("model", os.path.abspath(args.model))
    emit("model_mb", "%.3f" % (os.path.getsize(args.model) / 1048576.0))
    loaded = []
    for members in (int(m) for m in args.members.split(",")):
        outcome, peak, end = run(args, members)
        if outcome == "loaded":
            loaded.append((members, peak, end))
    for (a, peak_a, end_a), (b, peak_b, end_b) in zip(loaded, loaded[1:]):
        emit("growth_per_member_mb.%d_%d" % (a, b), "%.2f" % ((end_b - end_a) / (b - a)))
        emit("peak_growth_per_member_mb.%d_%d" % (a, b), "%.2f" % ((peak_b - peak_a) / (b - a)))
    emit("load_average_end", load_average())
    return 0


if __name__ == "__main__":
    sys.exit(main())
