#!/usr/bin/env python3
"""The recovery rehearsal rebuilds the scene in place, keeping the view; a slow device refuses.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_recovery_smoke.py --program build/.../quovix-desktop \
        --work /tmp/recovery-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout and the dark theme, with the stored renderer setting
"unlit" on (so the section caps show their own colour):
1. The rehearsal: started with QUOVIX_NATIVE_TEST_DEVICE_LOST (seconds; long enough for the
   steps before it), the model opened from a page as the Open button opens it
   ("native_open_paths"), a section plane at z = 1.5 m with caps, the orthographic top view,
   and the grid smoke's axes set with "native_grids_set" and shown. The band of North wall #221
   reads the caps' colour (before.png). The log then says "native renderer: starting a safe
   recovery rehearsal (QUOVIX_NATIVE_TEST_DEVICE_LOST)", "... (recovery 1/3)" and "native
   renderer: 1 model(s) queued again for the recovery rehearsal"; the hub's notices include
   "Recovery rehearsal: the viewer is rebuilding the loaded models."; once the reload has
   drained the band reads the caps' colour again (after.png): the section was kept, and the
   two screenshots agree at a grid of sample pixels; the grid's lines read their colour
   before and after.
2. The slow device: started on the model with the rehearsal and QUOVIX_NATIVE_TEST_FRAME_MS=500,
   the log says "gpu: the graphics device was reset at 500 ms per frame", the hub's
   "renderer.memoryAdvice" carries "kind": "heavy", and no notice is posted by the recovery.
It prints "recovery_rehearsal_to_first_frame_ms: N", the time from the rehearsal's first line
to the first frame showing the reloaded model again.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import json
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_grids_smoke as grids  # noqa: E402  (the_house, grid_bucket, lines_read)
import native_navigation_smoke as navigation  # noqa: E402  (ok, settled_pose)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded, FRAME_LINE)
import native_section_smoke as section  # noqa: E402  (section_and_top_view, uniform_band)
import native_viewer_smoke as viewer  # noqa: E402  (Program, _page, wait_for)

# Seconds from the renderer's start to the rehearsal: the open, the section and the first
# screenshot come before it, in a sanitizer build on a software driver.
REHEARSAL_DELAY = 45
STARTED = ("native renderer: starting a safe recovery rehearsal "
           "(QUOVIX_NATIVE_TEST_DEVICE_LOST)")
RELOADING = "native renderer: reloading scene state for recovery rehearsal (recovery 1/3)"
QUEUED = "native renderer: 1 model(s) queued again for the recovery rehearsal"
REHEARSAL_NOTICE = "Recovery rehearsal: the viewer is rebuilding the loaded models."
SLOW_REASON = "gpu: the graphics device was reset at 500 ms per frame"
NOT_REOPENED = "model(s) not reopened: " + SLOW_REASON
DRAINED = opened.DRAINED
# Sample pixels of the two screenshots: a 12 x 8 grid over the viewport, each the mean of the
# 15 x 15 block around it, each channel within this much. Translucent surfaces are drawn with a
# screen-door pattern that follows the elements' slots, which the reload hands out
# again; the block's mean is near the surface's colour whatever the pattern.
GRID = (12, 8)
BLOCK = 7
CHANNEL_TOLERANCE = 6
AGREEING_SHARE = 0.95

check = viewer.check
SmokeFailure = viewer.SmokeFailure
ok = navigation.ok

LISTEN = ("(function () { window.__recovery = {notices: [], advice: []};"
          " window.__QUOVIX_IPC__.listen('shared-state://changed', function (c) {"
          "   var r = typeof c === 'string' ? JSON.parse(c) : c;"
          "   if (!r) return;"
          "   if (r.key === 'notice' && r.value) window.__recovery.notices.push(r.value.text);"
          "   if (r.key === 'renderer.memoryAdvice') window.__recovery.advice.push(r.value);"
          " }); return true; })()")


def prepare(work):
    viewer.fresh_work(work)
    with open(os.path.join(viewer.config_dir(work), "native-renderer.json"), "w") as f:
        # One sample a pixel, so that a grid line's pixel shows the line's own colour.
        f.write('{"unlit": true, "antialiasing": "off"}')


def start(args, work, env, launch=()):
    environment = {"QUOVIX_NATIVE_LAYOUT": "diagnostic", "QUOVIX_NATIVE_TEST_START_THEME": "dark"}
    environment.update(env)
    return viewer.Program(args.program, work, viewer.mode_smoke.free_port(), env=environment,
                          args=launch)


def block_mean(data, width, x, y):
    pixels = [section.rgb_at(data, width, x + dx, y + dy)
              for dy in range(-BLOCK, BLOCK + 1) for dx in range(-BLOCK, BLOCK + 1)]
    return [sum(p[k] for p in pixels) / len(pixels) for k in range(3)]


SETTLE_TIMEOUT = 20.0


def sample_agreement(a_path, b_path, size):
    width, height = size
    a = opened.pixels(a_path, (0, 0, width, height))
    b = opened.pixels(b_path, (0, 0, width, height))
    agree = total = 0
    for j in range(GRID[1]):
        for i in range(GRID[0]):
            x = int((i + 0.5) * width / GRID[0])
            y = int((j + 0.5) * height / GRID[1])
            ma, mb = block_mean(a, width, x, y), block_mean(b, width, x, y)
            total += 1
            if all(abs(ma[k] - mb[k]) <= CHANNEL_TOLERANCE for k in range(3)):
                agree += 1
    return agree / total


def hub_value(page, key):
    """The hub's value under `key` (its snapshot entry's "value"); None without one."""
    hub = ok(page.call("shared_state_snapshot"), "shared_state_snapshot")
    entry = hub.get(key) if isinstance(hub, dict) else None
    return entry.get("value") if isinstance(entry, dict) else None


def set_grid(page):
    """The grid smoke's axes on the model, shown."""
    number, path, scene, revision = grids.the_house(page)
    ok(page.call("native_grids_set", {"model": number, "path": path, "scene": scene,
                                      "revision": revision, "buckets": [grids.grid_bucket()]}),
       "native_grids_set")
    ok(page.call("shared_state_set", {"key": "native.grids.controls",
                                      "value": {"visible": [grids.KEY]}}), "shared_state_set")
    print("grid set on model %d" % number)


def rehearsal(args):
    work = os.path.join(os.path.abspath(args.work), "rehearsal")
    prepare(work)
    model = os.path.abspath(args.model)
    # Paths reach the file system only when the user named them: the screenshot's and the
    # model's ride on the command line, the first (the screenshot, no model) opened at launch
    # and refused, the model only named, so that the page opens it.
    # The frame cost the recovery weighs, fixed: a CPU-drawn frame of a loaded machine may take
    # the 500 ms that refuse a reload (the slow-device run below shows that refusal).
    program = start(args, work, {"QUOVIX_NATIVE_TEST_DEVICE_LOST": str(REHEARSAL_DELAY),
                                 "QUOVIX_NATIVE_TEST_FRAME_MS": "0"},
                    launch=(os.path.join(work, section.SHOT), model))
    page = None
    try:
        window, ox, oy = opened.wait_for(viewer.viewer_window, "the viewer window")
        frame = opened.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()),
                                "the first frame")
        x, width, height = (int(v) for v in frame.groups())
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        check(page.evaluate(LISTEN), "cannot listen to the hub's changes")
        # As the Open button opens a picked file.
        ok(page.call("native_open_paths", {"paths": [model], "add": False}, timeout=60),
           "native_open_paths")
        opened.wait_for(lambda: opened.loaded(program, 1), "the load to drain")
        check(STARTED not in program.log_text(),
              "the rehearsal came before the model was drawn; raise REHEARSAL_DELAY")
        # A short orbit drag: the user has placed the camera, so the reload keeps the view
        # instead of framing the scene again.
        cx, cy = ox + x + width // 2, oy + height // 2
        navigation.xdotool("mousemove", str(cx), str(cy))
        navigation.xdotool("mousedown", "1")
        for step in range(1, 6):
            navigation.xdotool("mousemove", str(cx + 6 * step), str(cy))
            time.sleep(0.05)
        navigation.xdotool("mouseup", "1")
        viewport = navigation.settled_pose(page)["viewport"]
        origin, pose = section.section_and_top_view(page, viewport)
        set_grid(page)
        samples = grids.sample_pixels(pose, origin)
        line_colour = grids.on_screen(grids.DARK_LINES)
        grids.lines_read(page, work, section.SHOT, samples, line_colour)
        section.uniform_band(page, work, pose, origin, drawn_over=(line_colour,))
        before = os.path.join(work, "before.png")
        shutil.copy(os.path.join(work, section.SHOT), before)
        check(STARTED not in program.log_text(),
              "the rehearsal came before the first screenshot; raise REHEARSAL_DELAY")

        opened.wait_for(lambda: STARTED in program.log_text(), "the rehearsal", timeout=120)
        began = time.monotonic()
        for line in (STARTED, RELOADING, QUEUED):
            opened.wait_for(lambda line=line: line in program.log_text(), line, timeout=30)
            print("log: " + line)
        opened.wait_for(lambda: opened.since(program.log_text(), 2, DRAINED), "the reload")
        after_pose = navigation.settled_pose(page)
        check(after_pose == pose, "the camera moved across the rehearsal: %r, then %r" %
              (pose, after_pose))
        # The band reads the caps' colour again: the section came through.
        section.uniform_band(page, work, after_pose, origin, drawn_over=(line_colour,))
        elapsed_ms = (time.monotonic() - began) * 1000.0
        after = os.path.join(work, "after.png")
        size = (viewport["width"], viewport["height"])
        # What the reloaded scene derives from its data (the caps of the cut elements, the
        # grid's lines) lands over the next frames: compare until it has settled.
        settle = time.monotonic() + SETTLE_TIMEOUT
        while True:
            shutil.copy(os.path.join(work, section.SHOT), after)
            share = sample_agreement(before, after, size)
            if share >= AGREEING_SHARE or time.monotonic() > settle:
                break
            time.sleep(0.5)
            section.uniform_band(page, work, after_pose, origin, drawn_over=(line_colour,))
        print("before.png and after.png agree at %.0f %% of %d sample pixels" %
              (share * 100, GRID[0] * GRID[1]))
        check(share >= AGREEING_SHARE, "the screenshots agree at %.0f %% of the samples only" %
              (share * 100))
        notices = page.evaluate("window.__recovery.notices")
        print("notices: %r" % (notices,))
        check(REHEARSAL_NOTICE in notices, "no rehearsal notice among %r" % (notices,))
        # The grid came through with the session and still belongs to the reloaded model.
        grids.lines_read(page, work, section.SHOT, samples, line_colour)
        print("grid kept across the rehearsal")
        print("recovery_rehearsal_to_first_frame_ms: %.0f" % elapsed_ms)
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


def slow_device(args):
    work = os.path.join(os.path.abspath(args.work), "slow")
    prepare(work)
    program = start(args, work, {"QUOVIX_NATIVE_TEST_DEVICE_LOST": "3",
                                 "QUOVIX_NATIVE_TEST_FRAME_MS": "500"},
                    launch=(os.path.abspath(args.model),))
    page = None
    try:
        opened.wait_for(viewer.viewer_window, "the viewer window")
        page = opened.wait_for(lambda: viewer._page(program), "a page to call commands from")
        opened.wait_for(lambda: SLOW_REASON in program.log_text(), "the refusal", timeout=120)
        text = program.log_text()
        line = next(l for l in text.splitlines() if NOT_REOPENED in l)
        print("log: " + line[line.index("native renderer"):])
        check(QUEUED not in text, "a model was queued again after the refusal")
        advice = hub_value(page, "renderer.memoryAdvice")
        print("renderer.memoryAdvice: %s" % json.dumps(advice))
        check(isinstance(advice, dict) and advice.get("kind") == "heavy" and
              advice.get("reason") == SLOW_REASON, "the advice is %r" % (advice,))
        notice = hub_value(page, "notice") or {}
        check(REHEARSAL_NOTICE not in json.dumps(notice) and
              "Not enough memory" not in json.dumps(notice),
              "a recovery notice was posted: %r" % (notice,))
        check(program.alive(), "the program ended")
    finally:
        if page is not None:
            page.close()
        program.stop()


def run_smoke(args):
    rehearsal(args)
    slow_device(args)


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
