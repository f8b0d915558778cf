#!/usr/bin/env python3
"""The self-checks' start on the real program: a switch starts its check, and the run ends.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 selfcheck_smoke.py --program build/.../quovix-desktop --work /tmp/selfcheck \
        --models ../shared/ifc/real-models

Each run has fresh XDG folders, on lavapipe, in the application layout:
1. No switch: the program is still running 10 s after its start line (and closes with 0).
2. The benchmark without IFC_AUTO_OPEN does not start: the program says
   "native capture/benchmark also needs IFC_AUTO_OPEN" and ends with a failure status.
3. A capture path alone starts the same waiter: the picture is written and the status is 0.
4. The benchmark on IfcOpenHouse_IFC4.ifc with a 5 s limit ends with 1 and a load report whose
   "benchmark" is null; without a limit it ends with 0, the report's "benchmark" uncapped with
   fps above 0 and p50 <= p95 <= p99 <= max, and its summary line has batches drawn per frame
   (at most those looked at) and their triangles; with QUOVIX_NATIVE_BENCH_RADIANS_PER_SECOND
   "0.5" and a world pose its "timedOrbit" holds the rate "0.5" among its five keys and, as
   "origin", the federation origin (the house's first vertex sets one; not [0, 0, 0]), the frame
   in which "baseCameraPoseLocal" is the world pose.
QUOVIX_SELFCHECK_WAIT_SCALE (default 1) scales the program's own waits (CTest sets 0.02, so that a
check that fails ends soon); the smoke's waits, sized for passing runs, only grow with a factor
above 1. Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import json
import os
import re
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
TIMED_ORBIT_KEYS = ["baseCameraPoseLocal", "measureSeconds", "origin", "radiansPerSecond",
                    "warmupSeconds"]
# A world pose for the timed orbit, looking at the house from the south-east.
WORLD_POSE = {"version": 1, "coordinateSpace": "ifc-local-z-up", "eye": [24.0, -18.0, 12.0],
              "target": [4.0, 6.0, 2.0], "projection": "perspective",
              "verticalFovRadians": 0.8, "viewport": {"width": 1200, "height": 800}}
DRAWN = re.compile(r"native bench: frames=\d+ .*drawn/frame batches=([0-9.]+)/([0-9.]+) "
                   r"groups=([0-9.]+)/([0-9.]+) flat triangles=([0-9.]+)\)")


def scaled(seconds):
    """A wait of the smoke, longer under a QUOVIX_SELFCHECK_WAIT_SCALE above 1 (a slow or busy
    machine); a factor below 1 shortens only the program's waits."""
    try:
        scale = float(os.environ.get("QUOVIX_SELFCHECK_WAIT_SCALE", "1"))
    except ValueError:
        scale = 1.0
    return seconds * max(scale, 1.0)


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
             ("bench", {}, 0),
             ("bench-timed", {"QUOVIX_NATIVE_BENCH_RADIANS_PER_SECOND": "0.5",
                              "QUOVIX_NATIVE_BENCH_WORLD_POSE": os.path.join(work, "pose.json")},
              0))
    with open(os.path.join(work, "pose.json"), "w") as f:
        json.dump(WORLD_POSE, f)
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
            orbit = bench.get("timedOrbit")
            if "QUOVIX_NATIVE_BENCH_RADIANS_PER_SECOND" in extra:
                check(isinstance(orbit, dict) and sorted(orbit) == TIMED_ORBIT_KEYS,
                      "%s: \"timedOrbit\" is %r" % (name, orbit))
                origin = orbit["origin"]
                check(orbit["radiansPerSecond"] == "0.5" and isinstance(origin, list) and
                      len(origin) == 3 and all(isinstance(v, (int, float)) for v in origin),
                      "%s: rate %r, origin %r" % (name, orbit["radiansPerSecond"], origin))
                check(any(v != 0 for v in origin),
                      "%s: origin %r, but the house sets a federation origin" % (name, origin))
                local = orbit["baseCameraPoseLocal"]
                for key in ("eye", "target"):
                    world = [a + b for a, b in zip(local[key], origin)]
                    check(all(abs(w - p) < 1e-3 for w, p in zip(world, WORLD_POSE[key])),
                          "%s: local %s %r + origin %r is not the world pose's %r"
                          % (name, key, local[key], origin, WORLD_POSE[key]))
                print("%s: timed orbit at \"0.5\" rad/s, origin %r, local target %r"
                      % (name, origin, local["target"]))
            else:
                check(orbit is None, "%s: \"timedOrbit\" is %r" % (name, orbit))
            drawn = DRAWN.search(program.log_text())
            check(drawn is not None, "%s: no drawn/frame figures in the log" % name)
            batches, looked_at, _, _, triangles = (float(v) for v in drawn.groups())
            check(0 < batches <= looked_at and triangles > 0,
                  "%s: drawn/frame batches %s/%s, flat triangles %s"
                  % (name, batches, looked_at, triangles))
            print("%s: fps: %.1f" % (name, bench["fps"]))
            print("%s: drawn_batches_per_frame: %.1f of %.1f" % (name, batches, looked_at))
            print("%s: flat_triangles_per_frame: %.0f" % (name, triangles))
            for key, value in zip(("p50_ms", "p95_ms", "p99_ms", "max_ms"), order):
                print("%s: %s: %.2f" % (name, key, value))
        finally:
            program.stop()


def capture_alone_ends(work, models):
    """A capture path without the benchmark switch starts the same waiter: the picture is
    written and the program ends with 0."""
    picture = os.path.join(work, "capture.ppm")
    env = {"IFC_AUTO_OPEN": os.path.join(models, HOUSE), "QUOVIX_NATIVE_RENDERER_CAPTURE": picture}
    program = started(work, "capture", env)
    try:
        status = ended(program, "capture", scaled(viewer.START_TIMEOUT))
        check(status == 0, "capture: the program ended with %d" % status)
        with open(picture, "rb") as f:
            head = f.read(2)
        check(head == b"P6" and os.path.getsize(picture) > 1000,
              "capture: %s is no picture" % picture)
        print("capture alone: status 0, %d bytes of PPM" % os.path.getsize(picture))
    finally:
        program.stop()


def run(args):
    global PROGRAM
    PROGRAM = args.program
    work = os.path.abspath(args.work)
    no_switch_keeps_running(work)
    bench_needs_auto_open(work)
    capture_alone_ends(work, os.path.abspath(args.models))
    bench_runs(work, os.path.abspath(args.models))


PROGRAM = None

if __name__ == "__main__":
    sys.exit(viewer.sample_models_main(run, (HOUSE,)))
