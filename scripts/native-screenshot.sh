#!/usr/bin/env bash
# Runs the program in its native viewer mode on the current X display until the viewer has
# presented its first frame and its panel pages have had a moment to paint, then captures the
# whole screen into PNG and ends the program. scripts/run.sh calls it under Xvfb: the viewport
# is drawn by Vulkan, which a web view's own snapshot cannot see.
#   native-screenshot.sh PNG PROGRAM [ARG...]
set -uo pipefail
png="$1"
program="$2"
shift 2

log="${XDG_DATA_HOME:-$HOME/.local/share}/org.quovix.Desktop/logs/quovix-desktop.log"
before=0
[ -f "$log" ] && before="$(wc -l <"$log")"

"$program" "$@" &
pid=$!
frame=""
for _ in $(seq 1 600); do # 60 s
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if [ -f "$log" ]; then
        frame="$(tail -n +"$((before + 1))" "$log" | grep -m1 'native renderer first frame presented' || true)"
        [ -n "$frame" ] && break
    fi
    sleep 0.1
done
status=0
if [ -n "$frame" ]; then
    sleep 2 # the panel pages load after the first frame
    import -window root "$png" || status=1
    echo "$frame"
else
    echo "native-screenshot: the native viewer presented no frame; see $log" >&2
    status=1
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$status"
