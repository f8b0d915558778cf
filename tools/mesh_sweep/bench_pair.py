#!/usr/bin/env python3
"""Times two builds of tessik-bench against each other on the same models, interleaved.

    bench_pair.py OLD_BENCH NEW_BENCH MODEL [MODEL ...] [--threads 1 8] [--runs 3]

For each model and thread count, runs `OLD mesh MODEL --threads T` and `NEW mesh ...` one after
the other, --runs times, so both see the same machine. Prints per pair the medians of the
geometry time, the allocations and the peak memory, and the speed-up (old over new), as
`name: value` lines: `<model>.<threads>t.old_geometry_ms: ...`.
"""

import argparse
import os
import statistics
import subprocess
import sys


def run(bench, model, threads):
    out = subprocess.run([bench, "mesh", model, "--threads", str(threads)], capture_output=True,
                         text=True, check=True).stdout
    figures = {}
    for line in out.splitlines():
        key, sep, value = line.partition(": ")
        if sep:
            try:
                figures[key.strip()] = float(value)
            except ValueError:
                pass
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("models", nargs="+")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for model in args.models:
        name = os.path.splitext(os.path.basename(model))[0]
        for threads in args.threads:
            samples = {"old": [], "new": []}
            for _ in range(args.runs):
                samples["old"].append(run(args.old, model, threads))
                samples["new"].append(run(args.new, model, threads))
            medians = {}
            for side, runs in samples.items():
                for key in ("geometry_ms", "allocations", "peak_rss_mb"):
                    values = [r[key] for r in runs if key in r]
                    if values:
                        medians[(side, key)] = statistics.median(values)
                        print("%s.%dt.%s_%s: %g" % (name, threads, side, key, medians[(side, key)]))
            old, new = medians.get(("old", "geometry_ms")), medians.get(("new", "geometry_ms"))
            if old and new:
                print("%s.%dt.speedup: %.2f" % (name, threads, old / new))
            old, new = medians.get(("old", "allocations")), medians.get(("new", "allocations"))
            if old and new:
                print("%s.%dt.allocation_ratio: %.2f" % (name, threads, old / new))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
