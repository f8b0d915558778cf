#!/usr/bin/env python3
"""The automation path as a client meets it, on one model in the native viewer.

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
        python3 desktop/bench/automation_bench.py --program build/release/desktop/quovix-desktop \
        --model /work/prof/syn20.ifc --work /tmp/automation-bench

The program opens the model on lavapipe in the application layout; once the left panel's tool
host is ready and the load queue has drained, a client reads control.json and times round trips
on one connection. Prints `name: value` lines (milliseconds):
- load_average: the 1-minute load when the timing starts (the machine is shared);
- ping_ms_median, ping_ms_p95: 200 pings (the server alone);
- exec_get_selection_ms_median, exec_get_selection_ms_p95: 200 calls through the host page;
- exec_find_elements_ms_median: 10 find_elements {type: "IfcWall"} (the filter engine over the
  page's models, 30 sampled), with the count found;
- exec_aggregate_by_type_ms_median: 10 aggregate_elements {groupBy: "ifcType"} over every
  element with geometry.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import automation_smoke as smoke  # noqa: E402  (Connection)
import native_tree_smoke as tree  # noqa: E402  (wait_drains)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, wait_for)


def timed(c, token, params, rounds):
    times, last = [], None
    for i in range(rounds):
        start = time.perf_counter()
        last = c.request(token, "exec" if params else "ping", params, rid=i)
        times.append((time.perf_counter() - start) * 1000.0)
        if not last.get("ok"):
            raise RuntimeError("%r failed: %r" % (params, last))
    times.sort()
    return statistics.median(times), times[max(0, int(len(times) * 0.95) - 1)], last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--work", default="/tmp/automation-bench")
    args = parser.parse_args()
    work = viewer.fresh_work(args.work)
    path = os.path.join(work, "data", "Quovix", "control.json")
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             args=(os.path.abspath(args.model),))
    try:
        viewer.wait_for(lambda: os.path.isfile(path), "the control file", timeout=120)
        with open(path) as f:
            record = json.load(f)
        token = record["token"]
        c = smoke.Connection(record["port"])
        viewer.wait_for(lambda: c.request(token, "ping")["result"]["ready"], "the tool host",
                        timeout=300)
        tree.wait_drains(program, 1)
        print("load_average: %.2f" % os.getloadavg()[0])
        med, p95, _ = timed(c, token, None, 200)
        print("ping_ms_median: %.3f\nping_ms_p95: %.3f" % (med, p95))
        med, p95, _ = timed(c, token, {"tool": "get_selection"}, 200)
        print("exec_get_selection_ms_median: %.3f\nexec_get_selection_ms_p95: %.3f" % (med, p95))
        med, _, last = timed(c, token, {"tool": "find_elements", "args": {"type": "IfcWall"},
                                        "timeout_ms": 600000}, 10)
        print("exec_find_elements_ms_median: %.1f\nexec_find_elements_count: %s" %
              (med, last["result"].get("count")))
        med, _, last = timed(c, token, {"tool": "aggregate_elements",
                                        "args": {"groupBy": "ifcType"}, "timeout_ms": 600000}, 10)
        print("exec_aggregate_by_type_ms_median: %.1f\nexec_aggregate_total: %s" %
              (med, last["result"].get("total")))
        c.close()
    finally:
        program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
