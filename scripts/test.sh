#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test through CTest.
#
# The native tests run in the sanitizer build (address and undefined behaviour), so every test
# also checks for memory errors. The WebAssembly build of the engine is built first and its smoke
# program is run under Node's WASI from a CTest test, beside the native scanner.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"

cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" >/dev/null
cmake --build build/wasm -j "$jobs"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIK_SANITIZE=ON \
    -DTESSIK_WASM_SMOKE="$root/build/wasm/engine/core/tessik-wasm-smoke.wasm" >/dev/null
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 900
