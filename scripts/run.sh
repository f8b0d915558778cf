#!/usr/bin/env bash
# Sets up the machine, builds the optimised desktop program and runs it on FILE (default: a small
# house from the project's fixtures) in the native viewer, which meshes the file and draws it,
# with the front end in the panels around it.
# Without a display it runs under Xvfb with a private D-Bus session, waits until the model has
# loaded and the camera has been fitted to it, takes one screenshot of the screen and prints the
# PNG's path; a file that could not be opened prints the notice the user read and ends non-zero.
# QUOVIX_NATIVE_RENDERER=0 starts in the stored viewing mode instead; in web viewer mode the page
# finds no WebGPU in the desktop's web view and hands over to the native viewer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
# The optimised build uses clang-19: on the 20 MB synthetic building it meshes 7 % faster on one
# thread and 11 % faster on eight than g++ 12's build of the same code, and compiles in less time.
# A folder that an earlier gcc configure left is configured afresh: CMake keeps the compiler its
# cache names.
if [ -f build/release/CMakeCache.txt ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19$' build/release/CMakeCache.txt; then
    rm -rf build/release/CMakeCache.txt build/release/CMakeFiles
fi
CC=clang-19 CXX=clang++-19 cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTESSIK_BUILD_TESTS=OFF -DTESSIK_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target quovix-desktop

program="$root/build/release/desktop/quovix-desktop"
# The program is given an absolute path: the running instance may have another working folder.
file="${1:-$root/engine/core/tests/fixtures/small_house.ifc}"
args=()
if [ -e "$file" ]; then
    args=("$(realpath -- "$file")")
elif [ $# -gt 0 ]; then
    echo "run.sh: no such file: $file" >&2
    exit 1
fi

export QUOVIX_NATIVE_RENDERER="${QUOVIX_NATIVE_RENDERER:-1}"
# The viewer window with the front end around it (top bar, tool strip, side rails, status strip);
# QUOVIX_NATIVE_LAYOUT=diagnostic shows the bare diagnostic panels instead.
export QUOVIX_NATIVE_LAYOUT="${QUOVIX_NATIVE_LAYOUT:-app}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$program" "${args[@]}"
fi

# Nobody can answer the licence window on a screen without a display: the headless run is an
# automated one, as the program's IFC_AUTO_OPEN switch marks it, which opens the file without
# asking. A run on a real display asks, as it does a user.
if [ ${#args[@]} -gt 0 ]; then
    export IFC_AUTO_OPEN="${IFC_AUTO_OPEN:-${args[0]}}"
fi

out_dir="$root/build/release/screenshots"
mkdir -p "$out_dir"
png="$out_dir/quovix-desktop-$(date +%Y%m%d-%H%M%S).png"
log="$out_dir/last-run.log"
status=0
# Xvfb has only software GL, whose accelerated compositing in WebKitGTK garbles the tiles at the
# right edge of a wide page, so the page is drawn without it; nobody reads an accessibility bus.
if [ "${QUOVIX_NATIVE_RENDERER:-}" = "1" ]; then
    # The native viewer draws with Vulkan, which the page's own snapshot cannot see: the screen
    # is captured once the model is drawn (or, without a file, once the first frame is up).
    NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
        xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        bash "$root/scripts/native-screenshot.sh" "$png" "$program" "${args[@]}" \
        >"$log" 2>&1 || status=$?
else
    NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 QUOVIX_SCREENSHOT="$png" \
        xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$program" "${args[@]}" \
        >"$log" 2>&1 || status=$?
fi
# The program's one-line report of the shot and of what the page showed.
grep '^{"screenshot":' "$log" >"$out_dir/last-run.json" || true
# What the native viewer said of the load: the drain, "Ready: ..." and any notice the user read.
sed -n 's/^native-screenshot: //p' "$log" >&2 || true
if [ ! -s "$png" ]; then
    echo "run.sh: the program wrote no screenshot (exit status $status); see $log" >&2
    exit 1
fi
echo "$png"
if [ "$status" -ne 0 ]; then
    echo "run.sh: the program ended with status $status; see $log" >&2
    exit "$status"
fi
