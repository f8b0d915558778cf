#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test through CTest.
#
# The native tests run in the sanitizer build (address and undefined behaviour), so every test
# also checks for memory errors. That build uses clang-19, which alone builds the libFuzzer
# targets: the engine's libraries carry the fuzzer's coverage instrumentation, and CTest fuzzes
# each target for 15 s from a copy of its seed corpus, beside replaying the corpus. The
# WebAssembly build of the engine is built first and its smoke program is run under Node's WASI
# from a CTest test, beside the native scanner.
#
# Each phase's wall and CPU time goes to build/stats/last-run.txt; scripts/build-stats.sh prints
# it with the slowest compile steps and the compile cache's figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
mkdir -p build/stats
stats="$root/build/stats/last-run.txt"
: > "$stats"
ccache --zero-stats >/dev/null 2>&1 || true

# The CPU time of this shell's finished children (user + sys, in seconds, summed over their
# whole trees), from the `times` builtin's second line, left in $cpu. `times` must run in this
# shell itself: in a command substitution it would report the subshell's children, none.
cpu_file="$root/build/stats/.times"
child_cpu() {
    times > "$cpu_file"
    cpu="$(python3 - "$cpu_file" <<'PY'
import re, sys
line = open(sys.argv[1]).read().splitlines()[1]
user, system = (float(m) * 60 + float(s) for m, s in re.findall(r"(\d+)m([\d.]+)s", line))
print(f"{user:.1f} {system:.1f}")
PY
)"
}

# Runs one phase and appends "phase: wall_s user_s sys_s" to the stats file.
phase() {
    local name="$1"
    shift
    local start cpu0 rc=0
    start="$(date +%s.%N)"
    child_cpu
    cpu0="$cpu"
    "$@" || rc=$?
    child_cpu
    python3 - "$name" "$start" "$(date +%s.%N)" $cpu0 $cpu >>"$stats" <<'PY'
import sys
name, t0, t1, u0, s0, u1, s1 = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: wall {t1 - t0:.1f} s, user {u1 - u0:.1f} s, sys {s1 - s0:.1f} s")
PY
    return "$rc"
}

phase configure-wasm cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" >/dev/null
phase build-wasm cmake --build build/wasm -j "$jobs"

# A test folder that an earlier gcc configure left is configured afresh for clang: CMake keeps the
# compiler its cache names.
if [ -f build/test/CMakeCache.txt ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19$' build/test/CMakeCache.txt; then
    rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
fi
phase configure-test env CC=clang-19 CXX=clang++-19 \
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIK_SANITIZE=ON -DTESSIK_FUZZ=ON \
    -DTESSIK_WEB_ENGINE_BINARY_DIR="$root/build/wasm" \
    -DTESSIK_WASM_SMOKE="$root/build/wasm/engine/core/tessik-wasm-smoke.wasm" >/dev/null
phase build-test cmake --build build/test -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The window checks (label "gui") run after the rest, on a machine of their own: they wait on
# their pages within fixed limits, and a burst of short sanitized test processes beside them can
# hold a page back past one. The second half runs even when the first failed; either failing
# fails the run.
status=0
phase ctest ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 900 -LE gui ||
    status=$?
phase ctest-gui ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 900 -L gui ||
    status=$?
exit "$status"
