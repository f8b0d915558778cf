#!/usr/bin/env python3
"""A model drawn under a GPU byte budget smaller than its geometry looks as it does without one.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_residency_smoke.py --program build/.../quovix-desktop \
        --work /tmp/residency-smoke --model "../shared/ifc/real-models/ISSUE_021_Mini Project.ifc"

On lavapipe, in the diagnostic layout (where the launch's file is opened at once), with the
Vulkan validation layer loaded into the program when it is installed:
1. The program started on the model without QUOVIX_NATIVE_RENDERER_RESIDENCY loads it, and once
   its residency figures have settled the viewport (unbudgeted.png) shows the model.
2. Started again with QUOVIX_NATIVE_RENDERER_RESIDENCY=4, below the model's GPU bytes (its
   "native model residency: ... gpu_mb=" line), the hub's "renderer.residency" settles with
   "budgetBytes" 4 MiB, "nonresidentEntries" above 0 and "readFailures" 0, and what is
   resident beside the pinned coarse groups and far levels fits the budget: "telemetry"
   "gpuMb", the vertex and index bytes of the resident batches and groups in whole MiB
   (rounded down), is at most 4. ("residentPayloadBytes" includes the pinned bytes, which no
   published figure gives on their own.)
3. Its viewport (budgeted.png) shows the model too: the shares of the viewport that differ from
   its background agree with those of step 1 within 10 % of the larger, and the status bar's
   triangles ("telemetry" "triangles") are the model's, those of step 1, though geometry was
   left out.
4. The validation layer ran (its status message at instance creation) and reported no error,
   warning or performance warning in either run (its messages go to validation-*.txt).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (pixels, loaded, model_smoke_main)
import native_viewer_smoke as viewer  # noqa: E402  (Program, capture, viewer_window, _page)

MIB = 1 << 20
# The budget of step 2 unless --budget-mib names another.
BUDGET_MIB = 4
SETTLE_TIMEOUT = 120.0
SHARE_TOLERANCE = 0.10
# A frame on a starved lavapipe can take several seconds; each shot waits for two.
FRAME_TIMEOUT = 60
SHOT_TIMEOUT = 180.0
# Both pictures must show the model, not merely agree on an empty viewport.
MIN_SHARE = 0.05
VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation"
VALIDATION_MANIFEST = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json"
LAYER_ACTIVE = "Khronos Validation Layer Active"
# The layer's message heads: "{id}(ERROR / SPEC): msgNum: ...", "(WARN / PERF)", ...
COMPLAINT = re.compile(r"\((ERROR|WARN|PERF)[A-Z_]* / ")
MODEL_RESIDENCY = re.compile(r"native model residency: model=\d+ gpu_mb=([0-9.]+)")

check = viewer.check
SmokeFailure = viewer.SmokeFailure


def validation_env(work, name):
    """The loader's switches that put the validation layer into the program, and the settings
    file that sends the layer's messages to a file of their own; none without the layer."""
    if not os.path.isfile(VALIDATION_MANIFEST):
        return {}, None
    log = os.path.join(work, "validation-%s.txt" % name)
    settings = os.path.join(work, "layer-settings-%s" % name)
    os.makedirs(settings)
    # Information too: the layer's own status message at instance creation shows that it ran
    # with these settings, so a log without errors and warnings means a silent layer.
    with open(os.path.join(settings, "vk_layer_settings.txt"), "w") as f:
        f.write("khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                "khronos_validation.report_flags = error,warn,perf,info\n"
                "khronos_validation.log_filename = %s\n" % log)
    return {"VK_INSTANCE_LAYERS": VALIDATION_LAYER, "VK_LAYER_SETTINGS_PATH": settings}, log


def validation_complaints(log, name):
    """The layer's errors and warnings of one run; fails when the layer did not run."""
    text = ""
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            text = f.read()
    check(LAYER_ACTIVE in text, "the validation layer is installed but did not run in the %s "
          "run (no \"%s\" in %s)" % (name, LAYER_ACTIVE, log))
    return [line for line in text.splitlines() if COMPLAINT.search(line)]


def share_of_model(png, box):
    """The share of the viewport that differs from the colour of its corner."""
    return opened.shares(opened.pixels(png, box))[0]


def hub_value(page, key):
    reply = page.call("shared_state_snapshot")
    check("ok" in reply, "shared_state_snapshot failed: %r" % (reply,))
    entry = (reply["ok"] or {}).get(key)
    return entry.get("value") if isinstance(entry, dict) else None


def model_gpu_mb(program):
    found = MODEL_RESIDENCY.findall(program.log_text())
    return float(found[-1]) if found else None


class Run:
    """One start of the program on the model; `budget_mib` None leaves the budget to itself."""

    def __init__(self, args, work, name, budget_mib):
        self.name = name
        self.work = os.path.join(work, name)
        viewer.accept_licence(self.work)
        env = {"QUOVIX_NATIVE_LAYOUT": "diagnostic", "QUOVIX_NATIVE_RENDERER_RESIDENCY":
               None if budget_mib is None else str(budget_mib)}
        layer_env, self.validation_log = validation_env(work, name)
        env.update(layer_env)
        self.program = viewer.Program(args.program, self.work, viewer.mode_smoke.free_port(),
                                      env=env, args=(os.path.abspath(args.model),))
        self.page = None

    def start(self):
        """The viewport's rectangle on the screen once the model has loaded."""
        _, ox, oy = viewer.wait_for(viewer.viewer_window, "the viewer window")
        frame = viewer.wait_for(lambda: opened.FRAME_LINE.search(self.program.log_text()),
                                "the first frame")
        x, width, height = (int(v) for v in frame.groups())
        viewer.wait_for(lambda: opened.loaded(self.program, 1),
                        "the load to drain and the camera fit", timeout=opened.LOAD_TIMEOUT)
        self.page = viewer.wait_for(lambda: viewer._page(self.program),
                                    "a page to call commands from")
        return (ox + x, oy, width, height)

    def settled(self, accept):
        """The hub's residency figures and telemetry once two reads a second and a half apart
        agree (the renderer publishes them once a second), nothing is buffered for a reload
        and `accept` takes them."""
        last = {}

        def steady():
            check(self.program.alive(), "the program ended")
            figures = hub_value(self.page, "renderer.residency")
            telemetry = hub_value(self.page, "telemetry")
            previous = last.get("figures")
            last["figures"] = figures
            if not isinstance(figures, dict) or figures != previous:
                return None
            if figures.get("readBufferedBytes") != 0 or not accept(figures, telemetry):
                return None
            return figures, telemetry
        try:
            return viewer.eula_smoke.wait_for(steady, "settled residency figures",
                                              timeout=SETTLE_TIMEOUT, period=1.5)
        except SmokeFailure:
            raise SmokeFailure("the residency figures of the %s run never settled as wanted; "
                               "at last %s" % (self.name, json.dumps(last.get("figures"))))

    def drawn_frame(self):
        """Returns once the renderer has drawn a frame that began after this call, and shown
        the one before it. A capture is answered from the next frame the renderer submits, so
        two in a row put on the screen a frame of the scene as it is now. Without this, a
        starved renderer that takes seconds a frame left a picture of an earlier state (the
        welcome lettering, the first batches' framing) steady across two screenshots."""
        for _ in range(2):
            reply = self.page.call("native_bcf_capture", timeout=FRAME_TIMEOUT)
            check("ok" in reply, "native_bcf_capture failed: %r" % (reply,))

    def shot(self, box):
        """A screenshot once two in a row, each after a frame drawn since the last, show the
        same share of drawn pixels (the frames after a reload may still be on their way)."""
        last = {}

        def same():
            self.drawn_frame()
            shot = viewer.capture(self.work, self.name + ".png")
            share = share_of_model(shot, box)
            previous = last.get("share")
            last["share"] = share
            return (shot, share) if previous is not None and abs(share - previous) < 0.002 \
                else None
        return viewer.wait_for(same, "a steady picture of the %s run" % self.name,
                               timeout=SHOT_TIMEOUT)

    def stop(self):
        if self.page is not None:
            self.page.close()
        self.program.stop()


def unbudgeted(args, work):
    run = Run(args, work, "unbudgeted", None)
    try:
        box = run.start()
        figures, telemetry = run.settled(
            lambda figures, telemetry: triangles_of(telemetry) is not None)
        shot, share = run.shot(box)
        print("%s: %.1f %% of the viewport drawn; residency %s" %
              (shot, share * 100, json.dumps(figures, sort_keys=True)))
        check(share >= MIN_SHARE, "the unbudgeted viewport shows %.1f %% drawn, at least "
              "%.0f %% wanted" % (share * 100, MIN_SHARE * 100))
        check(run.program.alive(), "the program ended")
        return share, run.validation_log, triangles_of(telemetry)
    finally:
        run.stop()


def within(budget_mib):
    """The figures of a budget that holds: something left out, nothing lost, and the batches
    and groups resident beside the pinned geometry within the budget."""
    def holds(figures, telemetry):
        if not isinstance(telemetry, dict):
            return False
        kept_mib = telemetry.get("gpuMb")
        return (figures.get("budgetBytes") == budget_mib * MIB and
                figures.get("nonresidentEntries", 0) > 0 and
                figures.get("readFailures") == 0 and
                isinstance(kept_mib, int) and kept_mib <= budget_mib)
    return holds


def budget_of(args):
    return int(args.budget_mib or BUDGET_MIB)


def triangles_of(telemetry):
    value = telemetry.get("triangles") if isinstance(telemetry, dict) else None
    return value if isinstance(value, int) else None


def budgeted(args, work):
    budget_mib = budget_of(args)
    run = Run(args, work, "budgeted", budget_mib)
    try:
        box = run.start()
        gpu_mb = model_gpu_mb(run.program)
        check(gpu_mb is not None, "no \"native model residency: ... gpu_mb=\" line in the log")
        check(gpu_mb > budget_mib, "the model's GPU bytes (%.2f MiB) fit the %d MiB budget: it "
              "shows nothing of the residency" % (gpu_mb, budget_mib))
        figures, telemetry = run.settled(within(budget_mib))
        shot, share = run.shot(box)
        print("%s: %.1f %% of the viewport drawn; model %.2f MiB; residency %s; telemetry "
              "gpuMb %s" % (shot, share * 100, gpu_mb, json.dumps(figures, sort_keys=True),
                            telemetry.get("gpuMb")))
        check(run.program.alive(), "the program ended")
        return share, run.validation_log, triangles_of(telemetry)
    finally:
        run.stop()


def run_smoke(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()
    plain_share, plain_log, plain_triangles = unbudgeted(args, work)
    budget_share, budget_log, budget_triangles = budgeted(args, work)
    # The status bar counts the model's triangles, not the resident ones.
    check(plain_triangles is not None and plain_triangles > 0,
          "no triangles in the unbudgeted telemetry: %r" % (plain_triangles,))
    check(budget_triangles == plain_triangles,
          "the budgeted telemetry counts %r triangles, the model has %d" %
          (budget_triangles, plain_triangles))
    print("telemetry triangles: %d in both runs" % plain_triangles)
    # The layer first: its complaints explain a picture that differs.
    for name, log in (("unbudgeted", plain_log), ("budgeted", budget_log)):
        if log is None:
            continue
        complaints = validation_complaints(log, name)
        check(not complaints, "the validation layer complained %d times in the %s run, first:"
              "\n%s" % (len(complaints), name, "\n".join(complaints[:5])))
    print("validation layer: " + ("silent in both runs" if plain_log is not None else
                                  "not installed, not checked"))
    larger = max(plain_share, budget_share)
    check(abs(plain_share - budget_share) <= SHARE_TOLERANCE * larger,
          "the budgeted viewport shows %.1f %% drawn, the unbudgeted %.1f %%: more than 10 %% "
          "apart" % (budget_share * 100, plain_share * 100))
    print("drawn shares agree: %.1f %% without a budget, %.1f %% within %d MiB" %
          (plain_share * 100, budget_share * 100, budget_of(args)))
    print("both runs in %.0f s" % (time.monotonic() - started))


def synthesize_if_asked(argv):
    """With --synthetic-mb N, the model is the synthetic building of about N MB, written to the
    --model path when no file is there yet (a budget of tens of MiB needs a model larger than
    the shared ones)."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--model")
    parser.add_argument("--synthetic-mb")
    known, _ = parser.parse_known_args(argv)
    if not known.synthetic_mb or not known.model or os.path.isfile(known.model):
        return
    os.makedirs(os.path.dirname(os.path.abspath(known.model)), exist_ok=True)
    generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "tools", "synthetic_building", "synthetic_building.py")
    subprocess.run([sys.executable, generator, "--target-mb", known.synthetic_mb, known.model],
                   check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    synthesize_if_asked(sys.argv[1:])
    sys.exit(opened.model_smoke_main(run_smoke, (("--budget-mib", ""), ("--synthetic-mb", ""))))
