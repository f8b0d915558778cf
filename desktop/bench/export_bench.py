#!/usr/bin/env python3
"""What an IFC export costs on the real program: the desktop's native export of a model and the
page's own export of the same model (Export .ifczip in the export window, which reads the file
from the desktop, runs the page's STEP exporter and zips the result), in one run.

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 desktop/bench/export_bench.py --program build/release/desktop/quovix-desktop \
        --work /tmp/export-bench --model /work/prof/syn20.ifc [--runs 3]

Prints `name: value` lines: native_ifc_export_ms (the reply's own time, best of the runs),
native_ifc_export_wall_ms (from the call to its reply), page_ifczip_export_ms (from the click to
"Export saved", best of the runs), the same with the target schema IFC2X3
(page_ifczip_ifc2x3_export_ms), their ratios to the native export and the load average. The
native export with edits is measured by quovix_export_native_bench. Saves go to a folder of the
work folder (QUOVIX_SAVE_TEST_DIR).
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
import first_hour_keys_smoke as keys  # noqa: E402
import native_open_smoke as opened  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

TOP_URL = "quovix://localhost/index.html?panel=top"
EXPORT_URL = "quovix://localhost/index.html?panel=export"


def body_text(page):
    return page.evaluate("document.body ? document.body.innerText : ''") or ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    work = viewer.fresh_work(os.path.abspath(args.work))
    saves = os.path.join(work, "saves")
    os.makedirs(saves)
    model = os.path.abspath(args.model)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None,
                                  "QUOVIX_NATIVE_SAVE_TEST": "1",
                                  "QUOVIX_SAVE_TEST_DIR": saves},
                             args=(model,))
    top = panel = None
    try:
        keys.app_layout_started(program)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load", timeout=600)
        top = keys.wait_for(lambda: viewer._page(program, TOP_URL), "the top bar's page")
        base = os.path.splitext(os.path.basename(model))[0]
        native, native_wall = [], []
        for run in range(args.runs):
            t0 = time.monotonic()
            reply = top.call("export_ifc_native", {
                "path": model, "filename": "%s-%d.ifc" % (base, run), "included": [],
                "description": "bench", "author": "", "organization": "", "application": "bench",
            }, timeout=300)
            native_wall.append((time.monotonic() - t0) * 1000)
            ok = (reply or {}).get("ok")
            if not isinstance(ok, dict) or not ok.get("path"):
                raise SystemExit("native export failed: %r" % (reply,))
            native.append(float(ok.get("ms", 0)))
            os.remove(ok["path"])
        top.evaluate("document.querySelector('[data-top-export]').click()")
        panel = keys.wait_for(lambda: viewer._page(program, EXPORT_URL), "the export window")
        keys.wait_for(lambda: panel.evaluate(
            "!!document.querySelector('[data-export=\"ifczip\"]')"), "the export panel", timeout=60)
        def page_runs(what):
            times = []
            for _ in range(args.runs):
                t0 = time.monotonic()
                panel.evaluate("document.querySelector('[data-export=\"ifczip\"]').click()")
                ended = keys.wait_for(
                    lambda: (lambda t: t if ("Export saved:" in t or "Export failed" in t
                                             or "Could not save" in t) else None)(
                        body_text(panel)),
                    what, timeout=600)
                times.append((time.monotonic() - t0) * 1000)
                if "Export saved:" not in ended:
                    raise SystemExit("%s failed: %r" % (what, ended))
                for name in os.listdir(saves):
                    os.remove(os.path.join(saves, name))
                panel.evaluate("document.querySelector('[data-export-failure] button')?.click()")
            return times

        page = page_runs("the page export")
        # The same page export converting to IFC2X3 (the record converter on every record).
        panel.evaluate(
            "(() => { const s = document.querySelector('[data-export-schema]');"
            " s.value = 'IFC2X3'; s.dispatchEvent(new Event('change', {bubbles: true})); })()")
        keys.wait_for(lambda: panel.evaluate(
            "document.querySelector('[data-export-schema]').value === 'IFC2X3'"),
            "the IFC2X3 target", timeout=30)
        converted = page_runs("the page export to IFC2X3")
        print("model_mb: %.1f" % (os.path.getsize(model) / (1024 * 1024)))
        print("native_ifc_export_ms: %.0f" % min(native))
        print("native_ifc_export_wall_ms: %.0f" % min(native_wall))
        print("page_ifczip_export_ms: %.0f" % min(page))
        print("page_to_native_ratio: %.2f" % (min(page) / max(min(native_wall), 1)))
        print("page_ifczip_ifc2x3_export_ms: %.0f" % min(converted))
        print("page_ifc2x3_to_native_ratio: %.2f" % (min(converted) / max(min(native_wall), 1)))
        print("load_average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        for p in (top, panel):
            if p is not None:
                p.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
