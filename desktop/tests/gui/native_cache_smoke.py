#!/usr/bin/env python3
"""A model opened twice: the first opening writes its geometry cache, the second replays it.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_cache_smoke.py --program build/.../quovix-desktop \
        --work /tmp/cache-smoke --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the diagnostic layout (where the launch's file is opened at once), the program
is started twice on the model with one fresh XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME:
1. The first start (miss/) runs the engine ("native model engine complete") and logs
   "native geometry cache MISS sealed: {entry} ..." once the entry is committed; its viewport
   (miss/model.png) shows the model.
2. The entry is the one file of XDG_CACHE_HOME/org.quovix.Desktop/native-geometry, named
   <32 lower-case hex>.ngc; the folder's mode is 700, the file's 600; nothing under
   XDG_CONFIG_HOME names the cache or holds a cache file.
3. The second start (hit/) logs "native geometry cache HIT (QVXNGC04): {entry} total_ms=...
   triangles=..." for the same entry and no engine run, its status "Ready: {} meshes, {}
   triangles in {} s" names the first's counts, and its viewport (hit/model.png) matches the
   first's within 1 per channel (each picture taken once the status is Ready and the shadows
   paused by the camera fit are back), but for a few scattered pixels: where two surfaces meet
   (walls standing on the terrain), samples of equal depth go to whichever was drawn first,
   and the engine's run hands its packets over in the order its workers finish them. A replay
   that lost or changed an element differs in a patch, which fails. Only the viewport is
   compared: the status bar's frame rate and memory figures differ between any two runs.
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (pixels, shares, loaded, model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, _page)

APPLICATION_ID = "org.quovix.Desktop"
CACHE_FOLDER = "native-geometry"
ENTRY_NAME = re.compile(r"^[0-9a-f]{32}\.ngc$")
SEALED = re.compile(r"native geometry cache MISS sealed: (.+) \((\d+) ms commit in background\)")
HIT = re.compile(r"native geometry cache HIT \(QVXNGC04\): (.+) total_ms=([0-9.]+) "
                 r"triangles=(\d+)")
ENGINE_RAN = "native model engine complete"
DISCARDED = "native geometry cache discarded"
# The renderer pauses shadows and ambient occlusion while the camera moves and logs both ends of
# the pause as a frame begins; with its frame profile on and every frame counted as slow, it also
# logs a line once each frame has been presented. A picture is compared only once a frame begun
# after the last pause was presented: on a loaded machine a lavapipe frame takes seconds, and two
# equal captures of the fit's shadowless frame are steady but not the finished view.
EFFECTS_PAUSED = "native effects: AO/shadows paused while the camera moves"
EFFECTS_RESUMED = "native effects: AO/shadows resumed"
FRAME_PRESENTED = "native slow frame: "
FRAME_LINES = {"QUOVIX_NATIVE_FRAME_PROFILE": "1", "QUOVIX_NATIVE_SLOW_FRAME_MS": "0"}
SEAL_TIMEOUT = 120.0
CHANNEL_TOLERANCE = 1
# Pixels of equal-depth ties that may differ between the two runs: one in 10,000 of the
# viewport, none of them inside a 3x3 patch that differs whole.
TIE_SHARE = 1e-4
# A picture taken while the last frames of the load reach the screen may still change: one
# counts as settled once the next agrees with it.
STEADY_TIMEOUT = 60.0

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def largest_difference(a, b):
    """The largest per-channel difference of two equal-sized RGB buffers and how many bytes
    lie beyond the tolerance."""
    check(len(a) == len(b), "pictures of different sizes")
    if a == b:
        return 0, 0
    largest = beyond = 0
    for x, y in zip(a, b):
        d = x - y if x > y else y - x
        if d > largest:
            largest = d
        if d > CHANNEL_TOLERANCE:
            beyond += 1
    return largest, beyond


def differing_pixels(a, b, width):
    """The (x, y) of the pixels of two equal-sized RGB buffers `width` pixels wide that differ
    beyond the tolerance in some channel."""
    check(len(a) == len(b), "pictures of different sizes")
    found = set()
    for i in range(0, len(a), 3):
        if any(abs(a[i + c] - b[i + c]) > CHANNEL_TOLERANCE for c in range(3)):
            found.add(((i // 3) % width, (i // 3) // width))
    return found


def solid_patch(pixels):
    """A pixel of `pixels` whose 3x3 neighbourhood lies wholly in `pixels`, or None."""
    for x, y in sorted(pixels):
        if all((x + dx, y + dy) in pixels for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
            return x, y
    return None


def ties_only(pixels, width, height):
    """Whether differing `pixels` can be ties where surfaces meet: few and scattered."""
    return len(pixels) <= TIE_SHARE * width * height and solid_patch(pixels) is None


class Program(viewer.Program):
    """The program on the model with the XDG folders of `homes`; its log is what this start
    appended to the log file the starts share."""

    def __init__(self, args, work, homes):
        self.log_offset = 0
        shared = viewer.Program.log_text(_Homes(homes))
        self.log_offset = len(shared)
        env = {
            "QUOVIX_NATIVE_LAYOUT": "diagnostic",
            # The cache in its ordinary place, on, with a key this environment does not change.
            "QUOVIX_NATIVE_CACHE": None,
            "QUOVIX_NATIVE_TEST_CACHE_DIR": None,
            "QUOVIX_NATIVE_RENDERER_GEOMETRY_STATS": None,
            "XDG_CONFIG_HOME": os.path.join(homes, "config"),
            "XDG_DATA_HOME": os.path.join(homes, "data"),
            "XDG_CACHE_HOME": os.path.join(homes, "cache"),
            **FRAME_LINES,
        }
        self.homes = homes
        super().__init__(args.program, work, viewer.mode_smoke.free_port(), env=env,
                         args=(os.path.abspath(args.model),))

    def log_text(self):
        return viewer.Program.log_text(_Homes(self.homes))[self.log_offset:]


class _Homes:
    """What viewer.Program.log_text reads the log files from: the shared XDG data folder."""

    def __init__(self, homes):
        self.work = homes


def start(program):
    """The viewport's rectangle on the screen once the model has loaded and the camera fit."""
    _, ox, oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
    frame = viewer.wait_for(lambda: opened.FRAME_LINE.search(program.log_text()),
                            "the first frame")
    x, width, height = (int(v) for v in frame.groups())
    viewer.wait_for(lambda: opened.loaded(program, 1), "the load to drain and the camera fit",
                    timeout=opened.LOAD_TIMEOUT)
    return (ox + x, oy, width, height)


def effects_back(text):
    """Whether the log `text` of a program started with FRAME_LINES shows the effects drawn: no
    pause began, or a frame was presented after the last pause ended."""
    paused = text.rfind(EFFECTS_PAUSED)
    if paused < 0:
        return True
    resumed = text.rfind(EFFECTS_RESUMED)
    return resumed > paused and text.find(FRAME_PRESENTED, resumed) >= 0


def ready_with_effects(program):
    """The log once the load's status is Ready and the effects are back."""
    text = program.log_text()
    return text if opened.READY.search(text) and effects_back(text) else None


def steady_shot(work, box):
    """A screenshot of the model whose viewport the next one repeats within the tolerance."""
    last = {}

    def steady():
        shot = viewer.capture(work, "model.png")
        data = opened.pixels(shot, box)
        previous = last.get("data")
        last["data"] = data
        if previous is None or largest_difference(previous, data)[0] > CHANNEL_TOLERANCE:
            return None
        return shot, data
    shot, data = viewer.wait_for(steady, "a steady picture in " + work, timeout=STEADY_TIMEOUT)
    differ, pale, red = opened.shares(data)
    # The house itself, not an empty viewport that merely stays the same.
    check(differ >= 0.2 and pale >= 0.01 and red >= 0.002,
          "%s does not show the model: %.1f %% drawn (a fifth wanted), %.3f %% pale wall "
          "(1 %%), %.3f %% dark red roof (0.2 %%)" % (shot, differ * 100, pale * 100, red * 100))
    print("%s: %.1f %% of the viewport drawn, %.2f %% pale wall, %.2f %% dark red roof" %
          (shot, differ * 100, pale * 100, red * 100))
    return shot, data


def run_once(args, work, homes, name, wait_until):
    """One start on the model: its log, the viewport's rectangle and its steady picture, after
    `wait_until(program)` has returned something true."""
    run_work = os.path.join(work, name)
    os.makedirs(run_work)
    program = Program(args, run_work, homes)
    try:
        box = start(program)
        waited = viewer.wait_for(lambda: wait_until(program), "the %s run's cache line" % name,
                                 timeout=SEAL_TIMEOUT)
        viewer.wait_for(lambda: ready_with_effects(program),
                        "the %s run's status Ready with the effects back" % name,
                        timeout=STEADY_TIMEOUT)
        shot, data = steady_shot(run_work, box)
        check(program.alive(), "the program ended")
        return program.log_text(), waited, box, shot, data
    finally:
        program.stop()


def replayed(program):
    """The HIT line of a start that replays the entry; fails at once on a start that refused
    the entry or ran the engine instead of waiting for a line that will not come."""
    text = program.log_text()
    refused = [line for line in text.splitlines() if DISCARDED in line]
    check(not refused, "the second run discarded the entry: " + "".join(refused[:1]))
    check(ENGINE_RAN not in text, "the second run ran the engine (\"%s\")" % ENGINE_RAN)
    return HIT.search(text)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def cache_entry(homes, sealed_path):
    """The sealed entry, checked for its place, name and modes."""
    folder = os.path.join(homes, "cache", APPLICATION_ID, CACHE_FOLDER)
    check(os.path.isdir(folder) and not os.path.islink(folder), "no cache folder " + folder)
    names = sorted(os.listdir(folder))
    check(len(names) == 1 and ENTRY_NAME.match(names[0]),
          "the cache folder should hold one <32 hex>.ngc entry, holds %r" % names)
    entry = os.path.join(folder, names[0])
    check(os.path.realpath(sealed_path) == os.path.realpath(entry),
          "the MISS line names %s, the folder holds %s" % (sealed_path, entry))
    check(os.path.isfile(entry) and not os.path.islink(entry), entry + " is not a plain file")
    check(os.path.getsize(entry) > 0, entry + " is empty")
    check(mode_of(folder) == 0o700, "the cache folder's mode is %o, 700 wanted" % mode_of(folder))
    check(mode_of(entry) == 0o600, "the entry's mode is %o, 600 wanted" % mode_of(entry))
    return entry, names[0]


def nothing_in_config(homes, entry_name):
    """No trace of the cache under the configuration folder: no cache folder, no entry."""
    config = os.path.join(homes, "config")
    key = entry_name.split(".", 1)[0]
    found = []
    for top, folders, files in os.walk(config):
        for name in folders + files:
            if CACHE_FOLDER in name or name.endswith(".ngc") or key in name:
                found.append(os.path.join(top, name))
    check(not found, "cache files under XDG_CONFIG_HOME: %r" % found)


def save_difference(work, first, second, box):
    """A picture of where the two viewports differ, to look at when they do."""
    x, y, width, height = box
    crop = "%dx%d+%d+%d" % (width, height, x, y)
    out = os.path.join(work, "difference.png")
    subprocess.run(["convert", first, second, "-crop", crop, "+repage", "-compose",
                    "difference", "-composite", "-auto-level", out], capture_output=True)
    return out


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    homes = os.path.join(work, "homes")
    viewer.accept_licence(homes)
    started = time.monotonic()

    # 1. The miss: the engine runs, the entry is sealed.
    miss_log, sealed, box, miss_shot, miss_data = run_once(
        args, work, homes, "miss", lambda p: SEALED.search(p.log_text()))
    check(ENGINE_RAN in miss_log, "the first run logs no \"%s\"" % ENGINE_RAN)
    check(not HIT.search(miss_log), "the first run, on empty folders, logs a HIT")
    print("miss: " + sealed.group(0))

    # 2. The entry: where it lies, its name and modes; nothing under the configuration.
    entry, entry_name = cache_entry(homes, sealed.group(1))
    nothing_in_config(homes, entry_name)
    print("entry %s: folder mode 700, file mode 600, %d bytes; nothing of it under "
          "XDG_CONFIG_HOME" % (entry, os.path.getsize(entry)))

    # 3. The hit: the entry replayed without the engine, and the same picture.
    hit_log, hit, hit_box, hit_shot, hit_data = run_once(args, work, homes, "hit", replayed)
    print("hit: " + hit.group(0))
    check(os.path.realpath(hit.group(1)) == os.path.realpath(entry),
          "the HIT line names %s, the entry is %s" % (hit.group(1), entry))
    check(ENGINE_RAN not in hit_log, "the second run ran the engine (\"%s\")" % ENGINE_RAN)
    check(DISCARDED not in hit_log, "the second run discarded the entry")
    check(not SEALED.search(hit_log), "the second run sealed a new entry")
    check(int(hit.group(3)) > 0, "the HIT line names no triangles")
    # The replay hands the user the same meshes and triangles as the engine's run.
    miss_ready = opened.READY.findall(miss_log)
    hit_ready = opened.READY.findall(hit_log)
    check(miss_ready and hit_ready, "no \"Ready: ...\" status in one of the runs")
    check(hit_ready[-1] == miss_ready[-1], "Ready names %s meshes, %s triangles after the "
          "replay, %s, %s after the engine" % (hit_ready[-1] + miss_ready[-1]))
    print("Ready: %s meshes, %s triangles in both runs" % miss_ready[-1])
    check(hit_box == box, "the viewports differ: %r, then %r" % (box, hit_box))
    largest, beyond = largest_difference(miss_data, hit_data)
    differing = differing_pixels(miss_data, hit_data, box[2]) if beyond else set()
    if not ties_only(differing, box[2], box[3]):
        raise SmokeFailure("the replayed viewport differs from the first by up to %d in %d "
                           "pixels beyond %d (%d allowed, scattered; a patch differs whole "
                           "around %r; see %s)" % (
                               largest, len(differing), CHANNEL_TOLERANCE,
                               int(TIE_SHARE * box[2] * box[3]), solid_patch(differing),
                               save_difference(work, miss_shot, hit_shot, box)))
    print("%s matches %s over the %dx%d viewport (largest difference %d, %d scattered "
          "pixels where surfaces meet)" % (hit_shot, miss_shot, box[2], box[3], largest,
                                          len(differing)))
    entry_after, _ = cache_entry(homes, entry)
    check(entry_after == entry, "the entry changed in the second run")
    print("both runs in %.0f s" % (time.monotonic() - started))


if __name__ == "__main__":
    sys.exit(opened.model_smoke_main(run_smoke))
