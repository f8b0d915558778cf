#!/usr/bin/env python3
"""One model through the native viewer as a user meets it: start, open, orbit, pick, memory.

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
        python3 desktop/bench/viewer_bench.py --program build/release/desktop/quovix-desktop \
        --bench build/release/engine/core/tessik-bench --model MODEL.ifc [--orbit-seconds 16]

The program starts from an empty configuration with the licence accepted, the model on its
command line as scripts/run.sh passes it, on lavapipe in the application layout, the geometry
cache empty (a first open). Times are the log's own stamps against the instant of exec, so the
polling here does not add to them. Prints `name: value` lines:
- load_average, mem_available_mb: the 1-minute load and the available memory when the run
  starts (the machine is shared; the memory guard refuses or cancels a load when memory runs low);
- engine_seconds, engine_triangles, engine_peak_rss_mb: `tessik-bench mesh MODEL` (all cores);
- graphics: the renderer's effects as its start line gives them (the defaults);
- exec_to_started_ms: exec to the log's "... started" line (process start, libraries, log);
- exec_to_first_frame_ms: exec to the viewer window's first presented frame;
- exec_to_open_ms: exec to the load job's start (its memory guard's line);
- open_to_first_geometry_s: from the load's start to the first frame that shows its geometry
  (the load report's own clock);
- open_to_ready_s, ready_triangles: the status line "Ready: N meshes, T triangles in S s";
- exec_to_ready_s, exec_to_drained_s: exec to the "Ready" line and to the load queue's drain;
- orbit_settle_s: from the drag's end until the camera stands still (queued input worked off);
- orbit_fps, orbit_frame_ms_p50, orbit_frame_ms_p95, orbit_input_ms_p50: the renderer's own
  five-second frame statistics while a left drag orbits the view without pause (the first
  window, which may hold idle time from before the drag, left out); the frame rate cap is set
  to --motion-fps (default 0, none) through the settings command before the drag;
- raycast_ms_median: the round trip of `native_spike_raycast` from a page, raycast_cast_ms_median
  the cast itself as the renderer logs it, over the rays that look for an element's inside;
- pick_to_renderer_pick_ms: a click on that pixel to the renderer's "native pick at" line;
- pick_to_selection_event_ms, pick_selected: a click on that pixel to the renderer's
  "native-renderer-selection" event in the top page (stamped there), and what it named;
  pick_to_hub_selection_ms: to the hub's "selection" naming the ray's element (polled;
  pick_poll_ms is the longest poll); pick_to_properties_ms: to the properties panel showing that
  element's GlobalId (stamped in the page by a mutation observer);
- preset: the graphics preset set through the settings command before the drag (--preset),
  or "default";
- with --profile, orbit_cpu_ms: the frame's CPU phases (QUOVIX_NATIVE_FRAME_PROFILE), the
  drag's last profile line (each averages 120 frames: orbit long enough for one), and
  orbit_gpu_ms the GPU passes' timestamp profile likewise;
- with --shots DIR, shot_still and shot_after_orbit: screenshots of the view before the drag
  and once it settled (the drag ends where it began), and with --labels shot_labels after the
  labelled orbit;
- with --labels N, labels_count and labels_orbit_fps, labels_orbit_frame_ms_p50,
  labels_orbit_frame_ms_p95: a second orbit after `native_labels_set` pinned two-line labels
  on the first N walls, windows and slabs of the file (ids as the first model's global ids),
  and labels_frame_overhead_percent: its median frame against the first orbit's (with
  --profile also labels_orbit_cpu_ms and labels_orbit_gpu_ms);
- peak_rss_mb: VmHWM of the program, web_views_peak_rss_mb: the sum of its child processes'
  (WebKit's web and network processes), total_peak_rss_mb the two together.
Steps that cannot run print their reason as `name: skipped (...)` and the rest goes on.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, "..", "tests", "gui")
sys.path.insert(0, GUI)
import mode_smoke  # noqa: E402  (free_port)
import native_navigation_smoke as navigation  # noqa: E402  (names)
import native_tree_smoke as tree  # noqa: E402  (page_of, hub, open_panel)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, viewer_window, wait_for)
from proc_figures import (descendants, emit, load_average, mem_available_mb,  # noqa: E402
                          vm_hwm_mb)

LOAD_TIMEOUT = 1800.0
LOG_TIME = re.compile(r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d\.\d{3})\]")
STARTED = re.compile(r"\] Quovix Desktop \S+ started$")
FIRST_FRAME = re.compile(r"native renderer first frame presented")
# The load job's first line, its memory check, before the engine starts on the file.
OPEN = re.compile(r"native guard: .* predicted peak commit")
READY = re.compile(r"Ready: (\d+) meshes, (\d+) triangles in ([0-9.]+) s")
DRAINED = re.compile(r"native load queue drained in ([0-9.]+) s")
FIT = re.compile(r"native camera fit")
PERF = re.compile(r"native renderer perf: fps=([0-9.]+); frame_ms p50=([0-9.]+) p95=([0-9.]+);"
                  r" input_ms (?:n/a|p50=([0-9.]+) p95=([0-9.]+) n=(\d+))")
PROFILE = re.compile(r"native frame profile \(ms/frame over \d+\): ")
GPU_PROFILE = re.compile(r"native gpu profile \(ms/frame over \d+\): ")
GRAPHICS = re.compile(r"native renderer init: resources ready in \d+ ms; (.*)$")
FAILED = re.compile(r"native load status error: (.*)$", re.M)
RAYCAST = re.compile(r"native raycast \(\d+, \d+\): .* in ([0-9.]+) ms$")
PICKED = re.compile(r"native pick at \(\d+, \d+\) -> entity ")
LAYOUT = re.compile(r"web/native/web = (\d+)/(\d+)/(\d+) px")
# The application layout's viewport rows in the 1400 x 900 window (see the walkthrough smoke).
VIEWPORT_TOP, VIEWPORT_HEIGHT = 92, 776
# The orbit's drag: a step every 10 ms, swinging 600 px right and back.
STEP_PX, STEP_S, SWING_STEPS = 6, 0.01, 100
SETTLE_TIMEOUT = 600.0
PICK_TIMEOUT = 30.0
EDGE_PX = 1
RINGS = 4  # the search's square rings about the viewport's middle, 1/18 of it apart


def stamped(text, pattern, since=0.0):
    """(epoch seconds, line) of each log line matching `pattern` stamped at or after `since`;
    the log writes local time to the millisecond."""
    found = []
    for line in text.splitlines():
        stamp = LOG_TIME.match(line)
        if not stamp or not pattern.search(line):
            continue
        at = time.mktime(time.strptime("%s %s" % (stamp.group(1), stamp.group(2)[:8]),
                                       "%Y-%m-%d %H:%M:%S")) + float(stamp.group(2)[8:])
        if at >= since:
            found.append((at, line))
    return found


def first_after(text, pattern, start):
    found = stamped(text, pattern, start - 1.0)
    return found[0][0] if found else None


def ms_since(at, start):
    return "%.0f" % ((at - start) * 1000.0) if at is not None else "null"


def engine_figures(bench, model):
    done = subprocess.run([bench, "mesh", model], capture_output=True, text=True, check=True)
    return dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)


def global_id(model, express):
    """The element's GlobalId as the file writes it (its first quoted argument)."""
    head = "#%d=" % express
    with open(model, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(head) or line.startswith("#%d =" % express):
                quoted = re.search(r"'((?:[^']|'')*)'", line)
                return quoted.group(1) if quoted else None
    return None


def viewport_box(program, origin):
    found = LAYOUT.findall(program.log_text())
    left, width, _ = (int(v) for v in found[-1]) if found else (44, 1312, 44)
    return origin[0] + left, origin[1] + VIEWPORT_TOP, width, VIEWPORT_HEIGHT


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True)


def orbit(program, origin, seconds):
    """Drags across the viewport for `seconds`; the renderer's perf lines of the drag."""
    x, y, width, height = viewport_box(program, origin)
    cx, cy = x + width // 2 - SWING_STEPS * STEP_PX // 2, y + height // 2
    xdotool("mousemove", str(cx), str(cy))
    time.sleep(0.3)
    steps = []
    for i in range(int(seconds / STEP_S)):
        dx = STEP_PX if (i // SWING_STEPS) % 2 == 0 else -STEP_PX
        steps += ["mousemove_relative", "--", str(dx), "0", "sleep", str(STEP_S)]
    started = time.time()
    xdotool("mousedown", "1")
    try:
        xdotool(*steps)
    finally:
        xdotool("mouseup", "1")
    ended = time.time()
    time.sleep(0.5)
    lines = [line for at, line in stamped(program.log_text(), PERF, started) if at <= ended + 0.2]
    return [PERF.search(line).groups() for line in lines[1:]], ended - started


def settle(top, ended):
    """Seconds from the drag's end until two camera poses half a second apart agree: the time
    the renderer thread takes to work off the input it has queued."""
    last = None
    while time.time() - ended < SETTLE_TIMEOUT:
        reply = top.call("native_spike_camera_pose_get", timeout=60.0)
        pose = reply.get("ok") if isinstance(reply, dict) else None
        if pose is not None and pose == last:
            return time.time() - ended
        last = pose
        time.sleep(0.5)
    return None


def ray_entity(page, wx, wy, times):
    """The element the ray through a window pixel's centre hits first; the round trip noted."""
    started = time.monotonic()
    reply = page.call("native_spike_raycast", {"x": wx + 0.5, "y": wy + 0.5})
    times.append((time.monotonic() - started) * 1000.0)
    hit = reply.get("ok") if isinstance(reply, dict) else None
    return hit.get("entity") if isinstance(hit, dict) else None


def hit_pixel(page, program, origin):
    """A window pixel whose ray hits an element, searched from the viewport's centre out, and
    the raycast round trips taken on the way."""
    x, y, width, height = viewport_box(program, origin)
    cx, cy = width // 2, height // 2
    times = []
    first = None
    for ring in range(0, RINGS):
        for i in range(-ring, ring + 1):
            for j in range(-ring, ring + 1):
                if max(abs(i), abs(j)) != ring:
                    continue
                wx = x - origin[0] + cx + i * width // 18
                wy = y - origin[1] + cy + j * height // 18
                entity = ray_entity(page, wx, wy, times)
                if not isinstance(entity, int):
                    continue
                first = first or ((wx, wy), entity)
                # Away from an element's edge, where the click's pick and the ray may each
                # name one of two neighbours.
                if all(ray_entity(page, wx + dx, wy + dy, times) == entity
                       for dx, dy in ((-EDGE_PX, 0), (EDGE_PX, 0), (0, -EDGE_PX), (0, EDGE_PX))):
                    return (wx, wy), entity, times
    # Elements a pixel or two across: the first hit, edge or not.
    return (first or (None, None)) + (times,)


SELECTION = ("(function () { window.__benchSelection = {at: null, payload: null};"
             " window.__QUOVIX_IPC__.listen('native-renderer-selection', function (payload) {"
             " if (window.__benchSelection.at === null) window.__benchSelection ="
             " {at: Date.now(), payload: payload}; }); return true; })()")
WATCH = ("(function (want) { window.__benchPick = {at: null};"
         " var seen = function () { var e = document.querySelector('.native-side-body');"
         " if (!window.__benchPick.at && e && e.textContent.indexOf(want) >= 0)"
         " window.__benchPick.at = Date.now(); };"
         " new MutationObserver(seen).observe(document.body,"
         " {subtree: true, childList: true, characterData: true}); seen();"
         " return window.__benchPick.at === null; })(%s)")


def pick(program, model, origin, top, right):
    tree.open_panel(right, "properties")
    viewer.wait_for(lambda: viewport_box(program, origin)[2] < 1312, "the properties panel",
                    timeout=30)
    time.sleep(2.0)
    searched = time.time()
    point, entity, ray_ms = hit_pixel(top, program, origin)
    if ray_ms:
        emit("raycast_ms_median", "%.1f" % sorted(ray_ms)[len(ray_ms) // 2])
    cast = sorted(float(RAYCAST.search(line).group(1)) for _, line in
                  stamped(program.log_text(), RAYCAST, searched - 0.5))
    emit("raycast_cast_ms_median", "%.2f" % cast[len(cast) // 2] if cast else "null")
    if point is None:
        emit("pick_to_hub_selection_ms", "skipped (no ray from the viewport's middle hits)")
        return
    emit("pick_entity", entity)
    wanted = global_id(model, entity)
    watching = wanted is not None and right.evaluate(WATCH % json.dumps(wanted))
    top.evaluate(SELECTION)
    xdotool("mousemove", str(origin[0] + point[0]), str(origin[1] + point[1]))
    time.sleep(0.5)
    clicked = time.time()
    xdotool("click", "1")
    polls = []
    selected = None
    while time.time() - clicked < PICK_TIMEOUT:
        started = time.time()
        if navigation.names(tree.hub(top, "selection"), entity):
            selected = started
            break
        polls.append(time.time() - started)
    picked = stamped(program.log_text(), PICKED, clicked - 0.05)
    emit("pick_to_renderer_pick_ms", ms_since(picked[0][0] if picked else None, clicked))
    emit("pick_to_hub_selection_ms", ms_since(selected, clicked))
    emit("pick_poll_ms", "%.1f" % (max(polls) * 1000.0 if polls else 0.0))
    event = top.evaluate("window.__benchSelection") or {}
    if event.get("at"):
        # The click's own pick, whichever element it named (the GPU's id against the ray's hit
        # may differ at an edge: then the hub and the panel wait for another element).
        emit("pick_to_selection_event_ms", ms_since(event["at"] / 1000.0, clicked))
        emit("pick_selected", json.dumps(event.get("payload")))
    else:
        emit("pick_to_selection_event_ms", "null")
    if not watching:
        emit("pick_to_properties_ms", "skipped (no GlobalId for #%d)" % entity)
        return
    shown = None
    while time.time() - clicked < PICK_TIMEOUT and shown is None:
        shown = right.evaluate("window.__benchPick.at")
        time.sleep(0.05)
    emit("pick_to_properties_ms", ms_since(shown / 1000.0 if shown else None, clicked))


def orbit_figures(program, origin, top, args, prefix="orbit"):
    """Orbits once and prints the figures under `prefix`; gives the median frame in ms."""
    emit(prefix + "_load_average", load_average())
    windows, seconds = orbit(program, origin, args.orbit_seconds)
    ended = time.time()
    emit(prefix + "_seconds", "%.1f" % seconds)
    p50 = None
    if windows:
        # The drag's whole windows, each five seconds long: their mean.
        mean = lambda i: sum(float(w[i]) for w in windows) / len(windows)
        p50 = mean(1)
        emit(prefix + "_windows", len(windows))
        emit(prefix + "_fps", "%.1f" % mean(0))
        emit(prefix + "_frame_ms_p50", "%.1f" % p50)
        emit(prefix + "_frame_ms_p95", "%.1f" % mean(2))
        inputs = [float(w[3]) for w in windows if w[3] is not None]
        emit(prefix + "_input_ms_p50",
             "%.1f" % (sum(inputs) / len(inputs)) if inputs else "null")
    else:
        emit(prefix + "_fps", "skipped (no whole five-second window in the drag; orbit longer)")
    if args.profile:
        profiles = [line.split("): ", 1)[1] for _, line in
                    stamped(program.log_text(), PROFILE, ended - seconds - 1.0)]
        emit(prefix + "_cpu_ms", profiles[-1] if profiles else "null")
        passes = [line.split("): ", 1)[1] for _, line in
                  stamped(program.log_text(), GPU_PROFILE, ended - seconds - 1.0)]
        emit(prefix + "_gpu_ms", passes[-1] if passes else "null")
    settled = settle(top, ended)
    emit(prefix + "_settle_s", "%.1f" % settled if settled is not None else "null")
    return p50


LABELLED = re.compile(rb"^#(\d+)\s*=\s*IFC(?:WALL|WALLSTANDARDCASE|WINDOW|SLAB)\(", re.M)


def label_ids(model, count):
    """The first `count` walls, windows and slabs of the file."""
    with open(model, "rb") as f:
        return [int(m.group(1)) for m in LABELLED.finditer(f.read())][:count]


# Sets two-line labels on the ids from inside the page: the inspector's socket takes the ids
# (a few characters each) where the whole item list would be too long a message.
SET_LABELS = """(function () {
  var r = window.__quovixSmoke = window.__quovixSmoke || {};
  r.labels = null;
  var items = %s.map(function (i) {
    return {id: i, lines: ['Element ' + i, (i / 100).toFixed(2)]};
  });
  window.__QUOVIX_IPC__.invoke('native_labels_set', {items: items, textColor: '#111827',
      backgroundColor: '#ffffff', backgroundEnabled: true}).then(
    function (v) { r.labels = {ok: v === undefined ? null : v}; },
    function (e) { r.labels = {error: String(e && e.message || e)}; });
  return true;
})()"""


def label_figures(program, origin, top, args, model, baseline_p50):
    ids = label_ids(model, args.labels)
    emit("labels_count", len(ids))
    top.evaluate(SET_LABELS % json.dumps(ids))
    reply = viewer.wait_for(lambda: top.outcome("labels"), "the reply of native_labels_set",
                            timeout=120)
    if "ok" not in reply:
        emit("labels_orbit_fps", "skipped (native_labels_set answered %r)" % (reply,))
        return
    time.sleep(2.0)  # the labels' glyphs and boxes are built before the drag
    p50 = orbit_figures(program, origin, top, args, prefix="labels_orbit")
    if args.shots:
        shoot(top, shot_paths(args)[2])
    if p50 is not None and baseline_p50:
        emit("labels_frame_overhead_percent", "%.1f" % (100.0 * (p50 - baseline_p50) /
                                                         baseline_p50))
    else:
        emit("labels_frame_overhead_percent", "null")


def shot_paths(args):
    if not args.shots:
        return ()
    folder = os.path.abspath(args.shots)
    os.makedirs(folder, exist_ok=True)
    names = ("still.png", "after_orbit.png") + (("labels.png",) if args.labels else ())
    return tuple(os.path.join(folder, name) for name in names)


def shoot(top, path):
    """The viewport as the next frame draws it (a capture draws its effects)."""
    reply = top.call("native_spike_screenshot", {"path": path}, timeout=120)
    emit("shot_" + os.path.splitext(os.path.basename(path))[0],
         path if "ok" in reply else "skipped (%r)" % (reply,))


def run(args, work):
    model = os.path.abspath(args.model)
    emit("model", model)
    emit("file_mb", "%.1f" % (os.path.getsize(model) / 1048576))
    emit("load_average", load_average())
    emit("mem_available_mb", mem_available_mb())
    if args.bench:
        engine = engine_figures(args.bench, model)
        for key in ("seconds", "meshes", "triangles", "peak_rss_mb", "threads"):
            emit("engine_" + key, engine.get(key, "null"))

    # No settings file: the renderer starts on the defaults a new user gets.
    viewer.fresh_work(work)
    report = os.path.join(work, "report.json")
    start = time.time()
    program = viewer.Program(args.program, work, mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_RENDERER_REPORT": report,
                                  "QUOVIX_NATIVE_FRAME_PROFILE": "1" if args.profile else None},
                             # A path-taking command writes only where the user named a path.
                             args=(model,) + shot_paths(args))
    pages = []
    try:
        def loaded():
            viewer.check(program.alive(), "the program ended; see %s/program.log" % work)
            text = program.log_text()
            # The "Ready" line follows the frame that shows the last batch, which may come
            # after the queue's drain once the intake keeps up with the packers.
            return text if (DRAINED.search(text) and FIT.search(text) and
                            (READY.search(text) or FAILED.search(text)) and
                            os.path.exists(report)) else None
        text = viewer.wait_for(loaded, "the load to drain", timeout=LOAD_TIMEOUT)
        time.sleep(1.0)  # the report is replaced whole: let its last write end
        text = program.log_text()
        graphics = stamped(text, GRAPHICS, start - 1.0)
        emit("graphics", GRAPHICS.search(graphics[0][1]).group(1) if graphics else "null")
        emit("exec_to_started_ms", ms_since(first_after(text, STARTED, start), start))
        emit("exec_to_first_frame_ms", ms_since(first_after(text, FIRST_FRAME, start), start))
        emit("exec_to_open_ms", ms_since(first_after(text, OPEN, start), start))
        with open(report) as f:
            firsts = [v for v in json.load(f).get("firstGeometryPresentSeconds", {}).values()
                      if v is not None]
        emit("open_to_first_geometry_s", "%.2f" % min(firsts) if firsts else "null")
        ready = READY.findall(text)
        if ready:
            emit("open_to_ready_s", ready[-1][2])
            emit("ready_meshes", ready[-1][0])
            emit("ready_triangles", ready[-1][1])
        else:
            failed = FAILED.findall(text)
            emit("open_to_ready_s", "skipped (the load failed: %s)" %
                 (failed[-1] if failed else "no Ready line"))
        ready_at = stamped(text, READY, start - 1.0)
        emit("exec_to_ready_s", "%.2f" % (ready_at[-1][0] - start) if ready_at else "null")
        drained_at = stamped(text, DRAINED, start - 1.0)
        emit("exec_to_drained_s", "%.2f" % (drained_at[-1][0] - start) if drained_at else "null")

        window = viewer.wait_for(viewer.viewer_window, "the viewer window")
        origin = window[1], window[2]
        top = viewer.wait_for(lambda: tree.page_of(program, "top"), "the top page")
        right = viewer.wait_for(lambda: tree.page_of(program, "right"), "the right page")
        pages += [top, right]
        if args.preset:
            # The graphics panel's preset command; it sets the motion cap too, so the cap
            # below follows it.
            reply = top.call("renderer_graphics_preset_set", {"preset": args.preset})
            viewer.check("ok" in reply, "renderer_graphics_preset_set answered %r" % (reply,))
        emit("preset", args.preset or "default")
        if args.motion_fps != 60:
            # The settings command the graphics panel calls; it keeps the other settings.
            reply = top.call("renderer_frame_limit_set", {"fps": args.motion_fps})
            viewer.check("ok" in reply, "renderer_frame_limit_set answered %r" % (reply,))
        emit("motion_fps", args.motion_fps)
        time.sleep(2.0)  # the effects resume and the last fitting frames settle
        if ready and args.shots:
            shoot(top, shot_paths(args)[0])
        if ready:
            baseline = orbit_figures(program, origin, top, args)
            if args.shots:
                # The drag swings back to where it began: the same view as still.png.
                shoot(top, shot_paths(args)[1])
            if args.labels:
                label_figures(program, origin, top, args, model, baseline)
        else:
            emit("orbit_fps", "skipped (nothing loaded to orbit)")
        emit("pick_load_average", load_average())
        if ready:
            try:
                pick(program, model, origin, top, right)
            except viewer.SmokeFailure as failure:
                emit("pick_to_selection_event_ms", "skipped (%s)" % failure)

        mine = vm_hwm_mb(program.process.pid)
        children = sum(vm_hwm_mb(pid) for pid in descendants(program.process.pid))
        emit("peak_rss_mb", "%.0f" % mine)
        emit("web_views_peak_rss_mb", "%.0f" % children)
        emit("total_peak_rss_mb", "%.0f" % (mine + children))
        emit("end_load_average", load_average())
    finally:
        for page in pages:
            page.close()
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", help="tessik-bench, for the engine's own mesh time")
    parser.add_argument("--model", required=True)
    parser.add_argument("--orbit-seconds", type=float, default=16.0)
    parser.add_argument("--motion-fps", type=int, default=0, choices=(0, 30, 60),
                        help="the stored frame rate cap while moving (0: none)")
    parser.add_argument("--preset", choices=("light", "quality", "maximum", "saving"),
                        help="the graphics preset to orbit with (default: the new user's)")
    parser.add_argument("--shots", help="write still.png before the drag and after_orbit.png "
                        "once it settled into this folder")
    parser.add_argument("--labels", type=int, default=0,
                        help="orbit again with this many labels pinned (at most 5,000 are drawn)")
    parser.add_argument("--profile", action="store_true",
                        help="log the frame's CPU phases too (adds GPU timestamp queries)")
    parser.add_argument("--work", help="keep the run's folder (log, report) here")
    args = parser.parse_args()
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="quovix-viewer-")
    try:
        run(args, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
