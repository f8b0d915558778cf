#!/usr/bin/env python3
"""The orbit benchmark of the native viewer against a bare draw of the same triangles, in one run.

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
        python3 desktop/bench/orbit_bench.py --program build/release/desktop/quovix-desktop \\
        --floor build/release/desktop/quovix_orbit_floor_bench --model MODEL.ifc

First the program, on lavapipe in the application layout, its window 1600 x 1000 (--width,
--height; the window-state file it starts with), with
QUOVIX_NATIVE_RENDERER_BENCH=1 and IFC_AUTO_OPEN: its own orbit benchmark (15 s of warm-up once
the model is in, then 15 s measured) and the load report's "benchmark"; then the floor program
(`orbit_floor_bench.cpp`): the engine's triangles of the same file in one buffer, one indexed
draw a frame through the GPU layer at the size of the viewport the program measured, orbiting
likewise. Prints `name: value` lines:
- load_average, mem_available_mb: at the start (the machine is shared; run it twice);
- orbit_fps, orbit_p50_ms, orbit_p95_ms, orbit_p99_ms, orbit_max_ms: the program's benchmark;
- orbit_viewport: the centre viewport it measured; orbit_resident_geometry_mb: its resident
  geometry; orbit_peak_rss_mb: the program's VmHWM (its web views not counted);
- orbit_drawn_batches_per_frame, orbit_batches, orbit_flat_triangles_per_frame: from its summary;
- with --profile, orbit_cpu_ms and orbit_gpu_ms: the program's last frame profile lines
  (QUOVIX_NATIVE_FRAME_PROFILE);
- floor_*: the floor program's lines (floor_fps, floor_p50_ms, ... floor_triangles);
- orbit_p50_over_floor, floor_fps_over_orbit: the ratios (target at most 1.5);
- load_average_end.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
import mode_smoke  # noqa: E402  (free_port)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work)
from proc_figures import emit, load_average, mem_available_mb, vm_hwm_mb  # noqa: E402

RUN_TIMEOUT = 1800.0
CPU_PROFILE = re.compile(r"native frame profile \(ms/frame over \d+\): (.*)$", re.M)
GPU_PROFILE = re.compile(r"native gpu profile \(ms/frame over \d+\): (.*)$", re.M)
SUMMARY = re.compile(r"native bench: frames=\d+ .*\(batches=(\d+) .*drawn/frame "
                     r"batches=([0-9.]+)/([0-9.]+) groups=[0-9.]+/[0-9.]+ "
                     r"flat triangles=([0-9.]+)\)")


def program_orbit(args, work):
    report = os.path.join(work, "report.json")
    env = {"QUOVIX_NATIVE_RENDERER_BENCH": "1", "IFC_AUTO_OPEN": os.path.abspath(args.model),
           "QUOVIX_NATIVE_RENDERER_REPORT": report, "QUOVIX_NATIVE_LAYOUT": "app"}
    if args.profile:
        env["QUOVIX_NATIVE_FRAME_PROFILE"] = "1"
    run = viewer.fresh_work(os.path.join(work, "program"))
    # The viewer window at the screen's size, as a user who sized it so: the window-state file
    # its next start reads.
    state = os.path.join(run, "config", "quovix-desktop", "window-state.json")
    os.makedirs(os.path.dirname(state), exist_ok=True)
    with open(state, "w") as f:
        json.dump({"native-renderer": {"width": args.width, "height": args.height, "x": 0,
                                       "y": 0, "maximised": False}}, f)
    program = viewer.Program(args.program, run, mode_smoke.free_port(), env=env)
    peak = 0.0
    try:
        deadline = time.monotonic() + RUN_TIMEOUT
        while program.alive() and time.monotonic() < deadline:
            peak = max(peak, vm_hwm_mb(program.process.pid) or 0.0)
            time.sleep(0.5)
        status = program.process.poll()
        log = program.log_text()
    finally:
        program.stop()
    if status != 0 or not os.path.isfile(report):
        raise SystemExit("the program's benchmark ended with %r; see %s" % (status, run))
    with open(report) as f:
        bench = json.load(f).get("benchmark")
    if not isinstance(bench, dict):
        raise SystemExit("no benchmark in %s" % report)
    emit("orbit_fps", "%.2f" % bench["fps"])
    for key in ("p50", "p95", "p99", "max"):
        emit("orbit_%s_ms" % key, "%.2f" % bench["%sMs" % key])
    emit("orbit_viewport", "%dx%d" % tuple(bench["viewport"]))
    emit("orbit_resident_geometry_mb", "%.1f" % bench["residentGeometryMb"])
    emit("orbit_peak_rss_mb", "%.0f" % peak)
    if args.profile:
        for name, pattern in (("orbit_cpu_ms", CPU_PROFILE), ("orbit_gpu_ms", GPU_PROFILE)):
            found = pattern.findall(log)
            emit(name, found[-1] if found else "skipped (no profile line)")
    summary = SUMMARY.search(log)
    if summary:
        batches, drawn, looked_at, triangles = summary.groups()
        emit("orbit_batches", batches)
        emit("orbit_drawn_batches_per_frame", "%s of %s" % (drawn, looked_at))
        emit("orbit_flat_triangles_per_frame", triangles)
    return bench


def floor_orbit(args, viewport):
    done = subprocess.run([args.floor, os.path.abspath(args.model), str(viewport[0]),
                           str(viewport[1])], capture_output=True, text=True, timeout=RUN_TIMEOUT)
    if done.returncode != 0:
        raise SystemExit("the floor program failed: %s" % done.stderr.strip())
    figures = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(": ")
        if name.startswith("floor_"):
            emit(name, value)
            figures[name] = float(value)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True, help="quovix_orbit_floor_bench")
    parser.add_argument("--model", required=True)
    parser.add_argument("--width", type=int, default=1600, help="the viewer window's width")
    parser.add_argument("--height", type=int, default=1000, help="the viewer window's height")
    parser.add_argument("--profile", action="store_true",
                        help="the frame's CPU phases and GPU passes too (adds timestamp queries)")
    parser.add_argument("--work", help="keep the run's folder (log, report) here")
    args = parser.parse_args()
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="quovix-orbit-")
    try:
        emit("load_average", load_average())
        emit("mem_available_mb", mem_available_mb())
        bench = program_orbit(args, work)
        floor = floor_orbit(args, bench["viewport"])
        if floor.get("floor_p50_ms"):
            emit("orbit_p50_over_floor", "%.2f" % (bench["p50Ms"] / floor["floor_p50_ms"]))
        if bench["fps"]:
            emit("floor_fps_over_orbit", "%.2f" % (floor["floor_fps"] / bench["fps"]))
        emit("load_average_end", load_average())
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
