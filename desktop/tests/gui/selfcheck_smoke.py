#!/usr/bin/env python3
"""The self-checks' start on the real program: a switch starts its check, and the run ends.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 selfcheck_smoke.py --program build/.../quovix-desktop --work /tmp/selfcheck \
        --models ../shared/ifc/real-models

Each run has fresh XDG folders, on lavapipe, in the application layout:
1. No switch: the program is still running 10 s after its start line (and closes with 0).
2. A check that is not built yet (the pick check, the smoke sequence) ends the program with
   status 1 and its failure line, "{check} failed: {check} is not built yet".
3. The benchmark without IFC_AUTO_OPEN does not start: the program says
   "native capture/benchmark also needs IFC_AUTO_OPEN" and ends with a failure status.
4. The benchmark on IfcOpenHouse_IFC4.ifc with a 5 s limit ends with 1 and a load report whose
   "benchmark" is null; without a limit it ends with 0, the report's "benchmark" uncapped with
   fps above 0 and p50 <= p95 <= p99 <= max.
The waits scale with QUOVIX_SELFCHECK_WAIT_SCALE (default 1). Without a Vulkan driver the smoke
is skipped (exit status 77).
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

check = viewer.check
HOUSE = "IfcOpenHouse_IFC4.ifc"
START_LINE = "native renderer started:"
NEEDS_AUTO_OPEN = "native capture/benchmark also needs IFC_AUTO_OPEN"


def scaled(seconds):
    """A wait of the smoke, scaled by QUOVIX_SELFCHECK_WAIT_SCALE for slow or busy machines."""
    try:
        scale = float(os.environ.get("QUOVIX_SELFCHECK_WAIT_SCALE", "1"))
    except ValueError:
        scale = 1.0
    return seconds * (scale if scale > 0 else 1.0)


def started(work, name, env, args=()):
    run = viewer.fresh_work(os.path.join(work, name))
    return viewer.Program(PROGRAM, run, mode_smoke.free_port(), env=env, args=args)


def ended(program, what, timeout):
    try:
        return program.process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise viewer.SmokeFailure("%s: the program did not end within %.0f s" % (what, timeout))


def report_of(path):
    with open(path) as f:
        return json.load(f)


def no_switch_keeps_running(work):
    program = started(work, "none", {})
    try:
        viewer.wait_for(lambda: START_LINE in program.log_text() or not program.alive(),
                        "the start line")
        since = time.monotonic()
        while time.monotonic() - since < 10:
            check(program.alive(), "with no switch the program ended by itself")
            time.sleep(0.5)
        print("no switch: still running 10 s after its start")
    finally:
        program.stop()


def not_built_fails(work):
    cases = (("pick", {"QUOVIX_NATIVE_RENDERER_PICK_TEST": "1"}, "native renderer pick test"),
             ("smoke", {"QUOVIX_NATIVE_RENDERER_SMOKE": "1"}, "native renderer smoke test"))
    for name, env, check_name in cases:
        program = started(work, name, env)
        try:
            status = ended(program, name, scaled(viewer.START_TIMEOUT))
            line = "%s failed: %s is not built yet" % (check_name, check_name)
            check(status == 1, "%s: the program ended with %d" % (name, status))
            check(line in program.log_text(), "%s: no %r in the log" % (name, line))
            print("%s: status 1, %r" % (name, line))
        finally:
            program.stop()


def bench_needs_auto_open(work):
    program = started(work, "bench-no-open", {"QUOVIX_NATIVE_RENDERER_BENCH": "1"})
    try:
        status = ended(program, "bench-no-open", scaled(viewer.START_TIMEOUT))
        with open(os.path.join(program.work, "program.log"), errors="replace") as f:
            said = f.read()
        check(status != 0, "the benchmark without a model ended with 0")
        check(NEEDS_AUTO_OPEN in said, "no %r in the program's output" % NEEDS_AUTO_OPEN)
        print("benchmark without a model: status %d, %r" % (status, NEEDS_AUTO_OPEN))
    finally:
        program.stop()


def bench_runs(work, models):
    house = os.path.join(models, HOUSE)
    cases = (("bench-timeout", {"QUOVIX_NATIVE_RENDERER_BENCH_TIMEOUT_SECONDS": "5"}, 1),
             ("bench", {}, 0))
    for name, extra, want in cases:
        report = os.path.join(work, name + "-report.json")
        env = {"QUOVIX_NATIVE_RENDERER_BENCH": "1", "IFC_AUTO_OPEN": house,
               "QUOVIX_NATIVE_RENDERER_REPORT": report, **extra}
        program = started(work, name, env)
        try:
            status = ended(program, name, scaled(viewer.START_TIMEOUT + 60))
            check(status == want, "%s: the program ended with %d, not %d" % (name, status, want))
            check(os.path.isfile(report), "%s: no load report at %s" % (name, report))
            bench = report_of(report).get("benchmark")
            if want:
                check(bench is None, "%s: \"benchmark\" is %r" % (name, bench))
                print("%s: status 1, \"benchmark\" null" % name)
                continue
            check(isinstance(bench, dict), "%s: \"benchmark\" is %r" % (name, bench))
            check(bench.get("uncapped") is True, "%s: not uncapped: %r" % (name, bench))
            check(bench.get("fps", 0) > 0, "%s: fps %r" % (name, bench.get("fps")))
            order = [bench.get(k) for k in ("p50Ms", "p95Ms", "p99Ms", "maxMs")]
            check(all(isinstance(v, (int, float)) for v in order) and order == sorted(order),
                  "%s: p50/p95/p99/max out of order: %r" % (name, order))
            print("benchmark: fps: %.1f" % bench["fps"])
            for key, value in zip(("p50_ms", "p95_ms", "p99_ms", "max_ms"), order):
                print("benchmark: %s: %.2f" % (key, value))
        finally:
            program.stop()


def run(args):
    global PROGRAM
    PROGRAM = args.program
    work = os.path.abspath(args.work)
    no_switch_keeps_running(work)
    not_built_fails(work)
    bench_needs_auto_open(work)
    bench_runs(work, os.path.abspath(args.models))


PROGRAM = None

if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run, (HOUSE,)))
