#!/usr/bin/env python3
"""What a session holds in memory after every tool window has been opened once and closed.

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
        python3 desktop/bench/session_memory_bench.py \
        --program build/release/desktop/quovix-desktop --model MODEL.ifc [--model ...]

Per model, the program starts from an empty configuration with the licence accepted and the
model on its command line, on lavapipe in the application layout. Once the load has drained and
the strips answer, each tool window is opened as a user opens it (its button on the tools strip; the walk
window, which has none, by its command), waited for until its own page answers a command, and
closed again the same way; then the settings, tables and export surfaces the same way.
Then, once the set of web processes has held still, the proportional set size (Pss of
/proc/PID/smaps_rollup, shared pages split among the processes that map them) of the program and
of every process below it. Prints `name: value` lines, per model prefixed with its file's stem:
- load_average, mem_available_mb: the 1-minute load and the available memory at the start;
- web_processes_start, pss_total_mb_start: WebKit web processes and the whole tree's Pss with
  the strips up, before any tool window;
- web_processes, network_processes: after the round of tool windows;
- pss_program_mb, pss_web_mb, pss_network_mb, pss_other_mb, pss_total_mb: the program itself,
  its web processes, its network process, anything else below it, and the sum.
"""

import argparse
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, "..", "tests", "gui")
sys.path.insert(0, GUI)
import mode_smoke  # noqa: E402  (free_port)
import native_tree_smoke as tree  # noqa: E402  (page_of, start_on)
import native_viewer_smoke as viewer  # noqa: E402  (fresh_work, accept_licence, wait_for)
import native_web_processes_smoke as procs  # noqa: E402  (surfaces, tool windows)
import proc_figures as proc  # noqa: E402  (the process tree, Pss, the machine)
from proc_figures import emit, load_average, mem_available_mb, tree_pss_mb  # noqa: E402

TOOLS = ("section", "clip", "walk", "sun", "points", "markup", "grids")
# Surfaces opened from the top page: the command, its arguments and the page's role.
SURFACES = (("renderer_settings_open", {}, "settings"),
            ("tables_window_open", {}, "tables"),
            ("export_window_open", {}, "export"))


def open_and_close_surface(program, top, command, args, role):
    reply = top.call(command, args)
    viewer.check("ok" in reply, "%s answered %r" % (command, reply))
    page = procs.surface_page(program, role)
    try:
        reply = page.call("native_surface_close")
        viewer.check("ok" in reply, "the %s page's close answered %r" % (role, reply))
    finally:
        page.close()


def run_model(args, model, prefix):
    work = os.path.join(os.path.abspath(args.work), prefix)
    viewer.fresh_work(work)
    viewer.accept_licence(work)
    program, _, left = tree.start_on(args.program, work, model)
    pages = [left]
    try:
        top = viewer.wait_for(lambda: tree.page_of(program, "top"), "the top page")
        pages.append(top)
        for role in ("bottom", "right"):
            pages.append(procs.surface_page(program, role))
        tools = procs.surface_page(program, "tools")
        pages.append(tools)
        pid = program.process.pid
        emit(prefix + "web_processes_start", len(procs.steady_web_processes(program)))
        emit(prefix + "pss_total_mb_start", "%.0f" % sum(tree_pss_mb(pid).values()))
        for tool in TOOLS:
            page = procs.open_tool(program, top, tools, tool)
            page.close()
            procs.close_tool(top, tools, tool)
        for command, command_args, role in SURFACES:
            open_and_close_surface(program, top, command, command_args, role)
        time.sleep(args.settle)
        web = procs.steady_web_processes(program)
        emit(prefix + "web_processes", len(web))
        emit(prefix + "network_processes",
             sum(1 for p in proc.descendants(pid) if proc.comm(p) == proc.NETWORK_PROCESS))
        pss = tree_pss_mb(pid)
        for kind in ("program", "web", "network", "other"):
            emit(prefix + "pss_%s_mb" % kind, "%.0f" % pss[kind])
        emit(prefix + "pss_total_mb", "%.0f" % sum(pss.values()))
    finally:
        for page in pages:
            page.close()
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--model", action="append", required=True)
    parser.add_argument("--work", default="/tmp/quovix-session-memory")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds to wait after the last close before measuring")
    args = parser.parse_args()
    emit("load_average", load_average())
    emit("mem_available_mb", mem_available_mb())
    for model in args.model:
        stem = re.sub(r"[^A-Za-z0-9]+", "_", os.path.splitext(os.path.basename(model))[0])
        emit("model", os.path.abspath(model))
        run_model(args, os.path.abspath(model), stem.strip("_").lower() + ".")
    return 0


if __name__ == "__main__":
    sys.exit(main())
