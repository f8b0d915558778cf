#!/usr/bin/env bash
# Meshing a 20 MB synthetic model in one run, everywhere the engine runs: the native tessik-bench
# at 1 and 8 threads (release build in build/bench), the same bench compiled for wasm32-wasi under
# Node (one thread), and the page in Chromium with 1 and 8 workers (web/e2e/engine_bench.mjs).
# Prints `name: value` lines, then the ratios the targets are read against; asserts nothing.
#
# Usage: scripts/bench-web-engine.sh [MODEL]
#   MODEL defaults to $QUOVIX_SYN20, else /work/perf/syn20.ifc, else one generated into
#   build/bench/syn20.ifc (tools/synthetic_building, never committed).
#   TESSIK_WASM_BENCH names the wasm32-wasi mesh bench and QUOVIX_ENGINE_WASM the page's engine;
#   by default both come from build/bench's WebAssembly external project.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${TESSIK_BENCH_JOBS:-6}"

model="${1:-${QUOVIX_SYN20:-/work/perf/syn20.ifc}}"
if [ ! -f "$model" ]; then
    model="$root/build/bench/syn20.ifc"
    if [ ! -f "$model" ]; then
        mkdir -p "$root/build/bench"
        python3 tools/synthetic_building/synthetic_building.py --target-mb 20 "$model" >&2
    fi
fi
echo "model: $model"

# The value of one `name: value` line of a bench's output.
value() { sed -n "s/^$1: *//p" | head -n 1; }

# The release bench and, through the same configure, the engine for the page and the mesh bench
# compiled for wasm32-wasi (an external project in build/bench/wasm-engine).
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIK_BUILD_TESTS=OFF \
    -DTESSIK_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs" --target tessik-bench >/dev/null
bench="$root/build/bench/engine/core/tessik-bench"
wasm_dir="$(sed -n 's/^TESSIK_WEB_ENGINE_BINARY_DIR:PATH=//p' build/bench/CMakeCache.txt)"
if cmake --build build/bench -j "$jobs" --target tessik_web_engine >/dev/null 2>&1; then
    export QUOVIX_ENGINE_WASM="${QUOVIX_ENGINE_WASM:-$wasm_dir/engine/processing/tessik-web.wasm}"
    wasm_bench_built="$wasm_dir/engine/processing/tessik-wasm-bench.wasm"
else
    echo "wasm: the engine for the page could not be built (clang-19, wasm-ld, wasi-libc?)" >&2
    wasm_bench_built=""
fi

declare -A seconds
for threads in 1 8; do
    out="$("$bench" mesh "$model" --threads "$threads")"
    seconds[native_t$threads]="$(value seconds <<<"$out")"
    echo "native_t${threads}_seconds: ${seconds[native_t$threads]}"
    echo "native_t${threads}_geometry_ms: $(value geometry_ms <<<"$out")"
    echo "native_t${threads}_peak_rss_mb: $(value peak_rss_mb <<<"$out")"
    echo "native_t${threads}_meshes: $(value meshes <<<"$out")"
done

wasm_bench="${TESSIK_WASM_BENCH:-$wasm_bench_built}"
if [ -n "$wasm_bench" ] && [ -f "$wasm_bench" ]; then
    # Its figures are read even when Node ends badly after printing them (it has been seen to
    # crash on exit after a 20 MB run); the status is reported beside them.
    for attempt in 1 2 3; do
        status=0
        out="$(node scripts/wasi-run.mjs "$wasm_bench" mesh "$model" 2>/dev/null)" || status=$?
        [ -n "$(value seconds <<<"$out")" ] && break
    done
    echo "wasm_node_t1_exit_status: $status"
    echo "wasm_node_t1_attempts: $attempt"
    seconds[wasm_t1]="$(value seconds <<<"$out")"
    echo "wasm_node_t1_seconds: ${seconds[wasm_t1]}"
    echo "wasm_node_t1_geometry_ms: $(value geometry_ms <<<"$out")"
    echo "wasm_node_t1_meshes: $(value meshes <<<"$out")"
else
    echo "wasm_node_t1: skipped (no wasm32-wasi mesh bench; set TESSIK_WASM_BENCH)"
fi

page="$(cd web && node e2e/engine_bench.mjs "$model")" || true
echo "$page"
seconds[page_w1]="$(value page_w1_open_to_last_batch_s <<<"$page")"
seconds[page_w8]="$(value page_w8_open_to_last_batch_s <<<"$page")"

# The ratios the targets speak of: wasm ≤ 2.5× native at one thread; the page with 8 workers
# ≥ 2.5× faster than with 1 and within 4× native at 8 threads.
ratio() {
    local a="${seconds[$1]:-}" b="${seconds[$2]:-}"
    if [ -n "$a" ] && [ -n "$b" ]; then
        awk -v a="$a" -v b="$b" -v n="$3" 'BEGIN { if (b > 0) printf "%s: %.2f\n", n, a / b }'
    fi
}
ratio wasm_t1 native_t1 wasm_node_t1_over_native_t1
ratio page_w1 page_w8 page_w1_over_page_w8
ratio page_w8 native_t8 page_w8_over_native_t8
