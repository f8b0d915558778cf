#!/usr/bin/env python3
"""Opening a model in the native viewer against meshing it in the engine alone.

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 native_load_bench.py \
        --program build/release/desktop/quovix-desktop \
        --bench build/release/engine/core/tessik-bench [--file MODEL.ifc] [--cpus 8]

Without --file it builds the 20 MB synthetic building (tools/synthetic_building). Both runs are
pinned to the first --cpus processors (taskset), the program with the geometry cache off and the
load report on. Prints `name: value` lines:
- engine_seconds, engine_peak_rss_mb: `tessik-bench mesh FILE --threads N`;
- first_geometry_seconds: open to the first frame that showed geometry (the load report);
- ready_seconds: open to "Ready: ..." (the loader's own clock);
- drained_seconds: the queue's busy time up to the drain, after which the whole model is drawn;
- load_overhead_percent: how much the load adds to the engine's time (ready against engine);
- the "native load stages" split (entity index, cells, batch build, packing, far levels,
  render-queue wait, in ms);
- peak_commit_growth_mb (the sampler's measured peak), gpu_mb, growth_minus_gpu_mb (lavapipe
  keeps the model's buffers in host memory) and predicted_peak_commit_mb (the guard's estimate).
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STAGES = re.compile(
    r"native load stages: entity index (\d+) ms, cells (\d+) ms, batch build (\d+) ms on the "
    r"engine thread; packing (\d+) ms \(far levels (\d+) ms\), render-queue wait (\d+) ms on "
    r"(\d+) workers")
READY = re.compile(r"Ready: (\d+) meshes, (\d+) triangles in ([0-9.]+) s")
DRAINED = re.compile(r"native load queue drained in ([0-9.]+) s")
FIT = "native camera fit"


def pinned(cpus, command):
    return ["taskset", "-c", "0-%d" % (cpus - 1)] + command


def engine_figures(bench, model, cpus):
    done = subprocess.run(pinned(cpus, [bench, "mesh", model, "--threads", str(cpus)]),
                          capture_output=True, text=True, check=True)
    return dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)


def program_run(program, model, cpus, work):
    env = dict(os.environ)
    env.update({
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "NO_AT_BRIDGE": "1",
        "QUOVIX_NATIVE_RENDERER": "1",
        "QUOVIX_NATIVE_CACHE": "0",
        "QUOVIX_NATIVE_RENDERER_REPORT": os.path.join(work, "report.json"),
    })
    output = open(os.path.join(work, "program.log"), "w")
    process = subprocess.Popen(pinned(cpus, [program, model]), env=env, stdout=output,
                               stderr=subprocess.STDOUT)

    def log_text():
        text = ""
        for path in glob.glob(os.path.join(work, "data", "*", "logs", "*.log")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text
    deadline = time.monotonic() + 1800
    try:
        while time.monotonic() < deadline and process.poll() is None:
            text = log_text()
            # The camera is fitted by the load's first batches or at the latest by the drain.
            if DRAINED.search(text) and FIT in text and os.path.exists(
                    env["QUOVIX_NATIVE_RENDERER_REPORT"]):
                time.sleep(0.5)  # the report is replaced whole; let the write finish
                break
            time.sleep(0.1)
        else:
            raise SystemExit("the program ended or did not drain its load queue; see " +
                             os.path.join(work, "program.log"))
        with open(env["QUOVIX_NATIVE_RENDERER_REPORT"]) as f:
            report = json.load(f)
        return log_text(), report
    finally:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
        output.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--file")
    parser.add_argument("--cpus", type=int, default=8)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quovix-load-bench-")
    try:
        model = args.file
        if not model:
            model = os.path.join(work, "synthetic-20mb.ifc")
            subprocess.run([sys.executable, os.path.join(
                ROOT, "tools", "synthetic_building", "synthetic_building.py"), "--target-mb",
                "20", model], check=True, stdout=subprocess.DEVNULL)
        model = os.path.abspath(model)
        engine = engine_figures(args.bench, model, args.cpus)
        text, report = program_run(args.program, model, args.cpus, work)

        print("file: %s" % model)
        print("file_mb: %.1f" % (os.path.getsize(model) / 1048576))
        print("cpus: %d" % args.cpus)
        engine_s = float(engine["seconds"])
        print("engine_seconds: %.3f" % engine_s)
        print("engine_meshes: %s" % engine["meshes"])
        print("engine_triangles: %s" % engine["triangles"])
        print("engine_peak_rss_mb: %s" % engine["peak_rss_mb"])
        firsts = [v for v in report.get("firstGeometryPresentSeconds", {}).values()
                  if v is not None]
        print("first_geometry_seconds: %s" % ("%.3f" % min(firsts) if firsts else "null"))
        ready = READY.findall(text)
        if ready:
            meshes, triangles, seconds = ready[-1]
            print("ready_meshes: %s" % meshes)
            print("ready_triangles: %s" % triangles)
            print("ready_seconds: %s" % seconds)
            print("load_overhead_percent: %.0f" % ((float(seconds) / engine_s - 1.0) * 100.0))
        drained = DRAINED.findall(text)
        if drained:
            print("drained_seconds: %s" % drained[-1])
        stages = STAGES.findall(text)
        if stages:
            names = ("entity_index_ms", "cells_ms", "batch_build_ms", "packing_ms",
                     "far_levels_ms", "render_queue_wait_ms", "packing_workers")
            for name, value in zip(names, stages[-1]):
                print("stage_%s: %s" % (name, value))
        loaded = [m for m in report.get("models", []) if m.get("status") == "loaded"]
        if loaded:
            m = loaded[-1]
            peak = m.get("peak_commit_mb")
            gpu = m.get("gpu_mb")
            print("peak_commit_growth_mb: %s" % peak)
            print("gpu_mb: %s" % gpu)
            if peak is not None and gpu is not None:
                print("growth_minus_gpu_mb: %.1f" % (peak - gpu))
            predicted = (m.get("predicted") or {}).get("peak_commit_mb")
            print("predicted_peak_commit_mb: %s" % predicted)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
