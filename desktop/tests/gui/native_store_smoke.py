#!/usr/bin/env python3
"""The entity store of a model opened in the program, as the page receives it.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_store_smoke.py --program build/.../quovix-desktop --work /tmp/store-smoke \
            --model ../shared/ifc/real-models/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc \
            --golden desktop/tests/golden/native_store/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.qvst

The program starts on the model in the web viewer; from window "main"'s page (reached through
WebKit's remote inspector, as mode_smoke.py does):
1. "get_native_store" with the model's path resolves to an ArrayBuffer that begins with the
   magic bytes 54 53 56 51 09 00 00 00 ("QVST", version 9) and equals the golden payload.
2. "native_entity_text" for #280 answers one record, keyword IFCWALL, text "#280=...".
3. "native_model_close" resolves to nothing, after which "native_entity_text" is refused with
   "native model not open: {path}".
4. A file the user never opened is refused: "native model refused: {path} was not opened".
Without the model file the smoke is skipped (exit status 77).
"""

import argparse
import base64
import json
import os
import sys

import mode_smoke

SKIP = 77
check = mode_smoke.check

# Calls `command` and leaves its outcome under `key`: {bytes: base64, buffer: bool} for a binary
# reply (with the milliseconds from the call to the page holding the bytes), {ok: value} for
# another, {error: text} for a refusal.
CALL = """(function () {
  var r = window.__quovixStore = window.__quovixStore || {};
  r[%(key)s] = null;
  var began = performance.now();
  window.__QUOVIX_IPC__.invoke(%(command)s, %(args)s).then(function (v) {
    if (v instanceof ArrayBuffer) {
      var bytes = new Uint8Array(v), text = '';
      for (var i = 0; i < bytes.length; i += 8192)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
      r[%(key)s] = {buffer: true, bytes: btoa(text), ms: performance.now() - began};
    } else {
      r[%(key)s] = {ok: v === undefined ? null : v};
    }
  }, function (e) { r[%(key)s] = {error: String(e && e.message || e)}; });
  return true;
})()"""


def call(page, key, command, args):
    page.evaluate(CALL % {"key": json.dumps(key), "command": json.dumps(command),
                          "args": json.dumps(args)})
    return mode_smoke.wait_for(
        lambda: page.evaluate("(window.__quovixStore || {})[%s] || null" % json.dumps(key)),
        "the reply of " + command, timeout=30, period=0.1)


def run_smoke(args):
    mode_smoke.fresh_config(args.work)
    model = os.path.realpath(args.model)
    with open(args.golden, "rb") as f:
        golden = f.read()
    never = os.path.join(args.work, "never-opened.ifc")
    with open(never, "wb") as f:
        f.write(open(model, "rb").read())
    program = mode_smoke.Program(args.program, args.work, [model], mode_smoke.free_port())
    try:
        page, _ = program.booted_page()

        store = call(page, "store", "get_native_store", {"path": model})
        check(store.get("buffer") is True, "get_native_store answered %r" % (store,))
        payload = base64.b64decode(store["bytes"])
        check(payload[:8] == bytes([0x54, 0x53, 0x56, 0x51, 9, 0, 0, 0]),
              "the payload begins %s" % payload[:8].hex(" "))
        check(payload == golden, "the payload (%d bytes) differs from the golden one (%d bytes)"
              % (len(payload), len(golden)))
        print("get_native_store: an ArrayBuffer of %d bytes, magic QVST version 9, equal to %s"
              % (len(payload), os.path.basename(args.golden)))
        # What the page waits for the store, mapping and building included: the figure the
        # panels see, printed as a bench line rather than checked.
        print("page_receive_store_ms: %.1f" % store["ms"])
        print("page_receive_store_mb_per_s: %.1f" % (len(payload) / 1e3 / max(store["ms"], 1e-3)))

        text = call(page, "text", "native_entity_text", {"path": model, "ids": [280]})
        check(text.get("buffer") is True, "native_entity_text answered %r" % (text,))
        record = base64.b64decode(text["bytes"])
        check(record[:4] == (1).to_bytes(4, "little") and b"IFCWALL#280=" in record,
              "native_entity_text gave %r" % record[:64])
        print("native_entity_text #280: one record, %d bytes" % len(record))

        closed = call(page, "close", "native_model_close", {"path": model})
        check(closed == {"ok": None}, "native_model_close answered %r" % (closed,))
        after = call(page, "after", "native_entity_text", {"path": model, "ids": [280]})
        # The web viewer opened the launch's file too and holds a share of its own: a close
        # gives up one share, and the model goes with the last one.
        if after.get("buffer") is True:
            closed = call(page, "close-2", "native_model_close", {"path": model})
            check(closed == {"ok": None}, "the second native_model_close answered %r" % (closed,))
            after = call(page, "after-2", "native_entity_text", {"path": model, "ids": [280]})
        check(after == {"error": "native model not open: " + model},
              "after the close native_entity_text answered %r" % (after,))
        print("native_model_close, then native_entity_text: %s" % after["error"])

        refused = call(page, "never", "get_native_store", {"path": never})
        check(refused == {"error": "native model refused: %s was not opened" % never},
              "a file never opened: %r" % (refused,))
        print("a file never opened: %s" % refused["error"])
        check(program.alive(), "the program ended")
        page.close()
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--golden", required=True)
    args = parser.parse_args()
    if not os.path.isfile(args.model):
        print("native_store_smoke: %s is absent; skipped" % args.model)
        return SKIP
    os.makedirs(args.work, exist_ok=True)
    try:
        run_smoke(args)
    except mode_smoke.SmokeFailure as failure:
        print("native_store_smoke: FAILED: %s (logs in %s)" % (failure, args.work),
              file=sys.stderr)
        return 1
    print("native_store_smoke: PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
