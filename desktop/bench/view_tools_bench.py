#!/usr/bin/env python3
"""The automation tools that act on the view, on one model in the real program, as a client
of the control server calls them.

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
        python3 desktop/bench/view_tools_bench.py --program build/release/desktop/quovix-desktop \
        --work /tmp/view-tools-bench --model /work/prof/syn20.ifc [--type IfcWall] [--runs 5]

The program starts on the model in the native layout; once the left panel serves the tools and
list_models says the model is ready, each step is run --runs times (after one warm-up run) and
its round trip through the control protocol timed. Prints `name: value` lines:
- load_average: the 1-minute load when the run starts (the machine is shared);
- matched: how many elements of --type find_elements counts;
- <tool>_ms: median and p95 (the longest run when fewer than 20) of each step's round trip:
  find_elements, hide_elements, show_all, isolate_elements, clear_isolation, select_elements,
  xray_elements, clear_xray, color_elements (the type, then everything), clear_colors,
  colorize_by (by class), set_section, reset_view.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import automation_smoke as smoke  # noqa: E402  (Connection)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, wait_for)


def control(work):
    path = os.path.join(work, "data", "Quovix", "control.json")
    viewer.wait_for(lambda: os.path.isfile(path), "the control file", timeout=300)
    with open(path) as f:
        record = json.load(f)
    return record["token"], record["port"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--type", default="IfcWall")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print("load_average: %.2f" % os.getloadavg()[0])
    work = viewer.fresh_work(args.work)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(os.path.abspath(args.model),))
    try:
        token, port = control(work)
        c = smoke.Connection(port)

        def call(tool, tool_args=None):
            params = {"tool": tool, "timeout_ms": 600000}
            if tool_args is not None:
                params["args"] = tool_args
            reply = c.request(token, "exec", params)
            if reply.get("ok") is not True:
                raise SystemExit("%s failed: %r" % (tool, reply))
            return reply["result"]

        viewer.wait_for(lambda: c.request(token, "ping")["result"]["ready"], "the tool host",
                        timeout=300)
        viewer.wait_for(lambda: all(m.get("ready") for m in call("list_models")["models"] or
                                    [{"ready": False}]), "the model", timeout=900)
        chosen = {"type": args.type}
        print("matched: %d" % call("find_elements", chosen)["count"])
        steps = [
            ("find_elements", chosen), ("hide_elements", chosen), ("show_all", None),
            ("isolate_elements", chosen), ("clear_isolation", None),
            ("select_elements", chosen), ("xray_elements", chosen), ("clear_xray", None),
            ("color_elements", dict(chosen, color="red")), ("clear_colors", None),
            ("color_elements_all", {"color": "blue"}), ("clear_colors", None),
            ("colorize_by", {"sourceKind": "ifcType"}), ("set_section", {"position": 40}),
            ("reset_view", None),
        ]
        times = {}
        for run in range(args.runs + 1):
            for name, tool_args in steps:
                tool = "color_elements" if name == "color_elements_all" else name
                start = time.perf_counter()
                call(tool, tool_args)
                if run > 0:
                    times.setdefault(name, []).append((time.perf_counter() - start) * 1000.0)
        for name, _ in steps:
            if name not in times:
                continue
            ms = sorted(times.pop(name))
            p95 = ms[int(len(ms) * 0.95) - 1] if len(ms) >= 20 else ms[-1]
            print("%s_ms: median %.1f p95 %.1f" % (name, statistics.median(ms), p95))
        c.close()
    finally:
        program.stop()


if __name__ == "__main__":
    main()
