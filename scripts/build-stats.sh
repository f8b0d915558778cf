#!/usr/bin/env bash
# Prints the figures of the last scripts/test.sh run, to compare one change's build cost with the
# next: each phase's wall and CPU time, the compile steps of both builds (count, CPU seconds, the
# ten slowest), and the compile cache's hits. Compile-step times come from Ninja's log, so they
# are CPU times only when the build ran on an idle machine with no more jobs than cores.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ -f build/stats/last-run.txt ]; then
    echo "== phases (build/stats/last-run.txt)"
    cat build/stats/last-run.txt
fi

python3 - build/wasm build/test <<'PY'
import os, sys

steps = []
for build in sys.argv[1:]:
    log = os.path.join(build, ".ninja_log")
    if not os.path.exists(log):
        continue
    latest = {}
    with open(log) as f:
        for line in f:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            if os.path.isabs(output):
                continue  # a step's depfile twin of an output already logged by its relative path
            latest[output] = (int(end) - int(start)) / 1000.0
    compiles = {o: t for o, t in latest.items() if o.endswith((".o", ".obj"))}
    print(f"== {build}: {len(compiles)} compile steps, {sum(compiles.values()):.0f} s in all, "
          f"{len(latest) - len(compiles)} other steps, {sum(latest.values()) - sum(compiles.values()):.0f} s")
    steps += [(t, f"{build}/{o}") for o, t in compiles.items()]
    # The shaders' part: every SPIR-V module (one step each, which also writes its words as C)
    # and the compile of the units embedding them (quovix_add_spirv targets end in "_shaders").
    shader = {o: t for o, t in latest.items() if o.endswith((".spv", "_shaders.cpp.o"))}
    if shader:
        total = sum(latest.values())
        print(f"== {build}: shader steps: {sum(1 for o in shader if o.endswith('.spv'))} SPIR-V modules, "
              f"{sum(shader.values()):.1f} s in all, {100.0 * sum(shader.values()) / total:.2f} % of the build's steps")

print("== ten slowest compile steps (s)")
for t, name in sorted(steps, reverse=True)[:10]:
    print(f"{t:8.1f}  {name}")
PY

if command -v ccache >/dev/null; then
    echo "== compile cache (since the last test.sh run)"
    ccache --show-stats | sed -n '1,12p'
fi
