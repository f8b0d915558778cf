#!/usr/bin/env bash
# Runs the program in its native viewer mode on the current X display, captures the whole screen
# into PNG and ends the program. scripts/run.sh calls it under Xvfb: the viewport is drawn by
# Vulkan, which a web view's own snapshot cannot see.
#   native-screenshot.sh PNG PROGRAM [FILE]
# Without FILE the shot is taken once the first frame is up. With FILE it waits until the load
# queue has drained, a frame holding the whole model has been presented and the camera has been
# fitted to the scene, so the shot shows the model as the user sees it once loading is over. A
# load that failed or was refused prints the notice the user read and ends with status 1, after
# the shot (which shows the window still usable).
set -uo pipefail
png="$1"
program="$2"
shift 2

log="${XDG_DATA_HOME:-$HOME/.local/share}/org.quovix.Desktop/logs/quovix-desktop.log"
before=0
[ -f "$log" ] && before="$(wc -l <"$log")"
# The lines this run added to the program's log.
run_log() { [ -f "$log" ] && tail -n +"$((before + 1))" "$log"; }
# Waits up to $1 tenths of a second for a line matching the grep patterns that follow; prints it.
wait_line() {
    local tenths="$1" line=""
    shift
    for _ in $(seq 1 "$tenths"); do
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        line="$(run_log | grep -m1 "$@" || true)"
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# What this script reports, told apart from the program's own output in the same stream.
say() { echo "native-screenshot: $*"; }

"$program" "$@" &
pid=$!
status=0
if ! frame="$(wait_line 600 -e 'native renderer first frame presented')"; then
    echo "native-screenshot: the native viewer presented no frame; see $log" >&2
    status=1
elif [ $# -gt 0 ]; then
    # Big models take a while; the log shows how far the load has come. A file the open refused
    # never reaches the load queue.
    if ! ended="$(wait_line 18000 -e 'native load queue drained in' -e 'native launch file not opened: ')"; then
        echo "native-screenshot: the load queue did not drain within 30 minutes; see $log" >&2
        status=1
    elif [[ "$ended" == *"native launch file not opened: "* ]]; then
        sleep 1
        say "notice: ${ended#*native launch file not opened: }"
        status=1
    else
        # The drain ends the meshing; the "Ready" line follows the first presented frame that
        # holds all of the model's geometry, which on a busy machine can be seconds later.
        wait_line 1200 -e 'Ready: [0-9]* meshes' -e 'Scan ready: [0-9]* / [0-9]* points' \
            -e 'native load notice: ' >/dev/null ||
            say "no frame with the whole model within 2 minutes of the drain; the shot is taken anyway"
        # The camera is fitted to the scene by the load's first batches, or at the latest by the
        # drain; the frames after the fit show it.
        for _ in $(seq 1 50); do
            run_log | grep -q 'native camera fit' && break
            sleep 0.1
        done
        sleep 1
        say "${ended#*native }"
        ready="$(run_log | grep -o -e 'Ready: [0-9]* meshes, [0-9]* triangles in [0-9.]* s' \
            -e 'Scan ready: [0-9]* / [0-9]* points ([^)]*)' || true)"
        [ -n "$ready" ] && while IFS= read -r line; do say "$line"; done <<<"$ready"
        notices="$(run_log | sed -n 's/.*native load notice: //p')"
        if [ -n "$notices" ]; then
            while IFS= read -r line; do say "notice: $line"; done <<<"$notices"
            status=1
        fi
    fi
fi
if [ -n "${frame:-}" ]; then
    import -window root "$png" || status=1
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$status"
