#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and runs the main job: the engine bench
# program on FILE (default: a small IFC model from the project's fixtures), printing its figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tessik-bench

file="${1:-$root/engine/core/tests/fixtures/small_house.ifc}"
exec build/release/engine/core/tessik-bench scan "$file"
