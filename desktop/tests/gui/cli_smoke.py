#!/usr/bin/env python3
"""quovix-cli drives the real program: it starts Quovix, opens a model, saves a screenshot and
serves the tools over MCP; once Quovix has closed, `status` reports it not running.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 cli_smoke.py --cli build/.../quovix-cli --work /tmp/cli-smoke \
        --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc --mcp cli/tests/mcp

With fresh XDG folders and QUOVIX_NATIVE_RENDERER=1 passed on to the program it starts:
1. `quovix-cli open MODEL` starts quovix-desktop (found beside the CLI), waits until it is
   ready and opens the model: exit 0 and an ok result.
2. `exec get_model_summary` reports the model as IFC4 once it has loaded.
3. `screenshot --out shot.png` writes a PNG in which the walls and the red roof are drawn.
4. The MCP SDK's client over `quovix-cli mcp` lists 53 tools (launch_quovix first) and calls
   get_selection; prints `mcp_get_selection_ms: median p95` over 200 calls.
5. After SIGTERM to the program, `status` exits 3 with "not_running".
Without a Vulkan driver or the model the smoke is skipped (exit status 77); without the MCP
test's packages step 4 is skipped.
"""

import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (pixels, shares)
import native_viewer_smoke as viewer  # noqa: E402  (fresh_work, vulkan_available)

check = viewer.check


def run(cli_path, words, env, timeout=240):
    done = subprocess.run([cli_path, *words], env=env, capture_output=True, text=True, timeout=timeout)
    out = json.loads(done.stdout) if done.stdout.strip() else None
    return done.returncode, out


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    env = viewer.program_env(work)
    control = os.path.join(work, "data", "Quovix", "control.json")
    pid = None
    try:
        code, out = run(args.cli, ["open", args.model], env)
        check(code == 0 and out and out.get("ok") is True, "open: exit %d, %r" % (code, out))
        with open(control) as f:
            pid = json.load(f)["pid"]
        print("quovix-cli open: Quovix started (pid %d) and opened %s" % (pid, os.path.basename(args.model)))

        def loaded():
            c, summary = run(args.cli, ["exec", "get_model_summary"], env, timeout=60)
            models = (summary or {}).get("models") or []
            return summary if c == 0 and models and models[0].get("schema") == "IFC4" and \
                summary.get("totalGeometryElements", 0) > 0 else None
        summary = viewer.wait_for(loaded, "the model to load", timeout=180)
        print("get_model_summary: %d elements with geometry" % summary["totalGeometryElements"])

        shot = os.path.join(work, "shot.png")

        def drawn():
            c, out = run(args.cli, ["screenshot", "--out", shot], env, timeout=120)
            if c != 0 or not out or not out.get("ok"):
                return None
            with open(shot, "rb") as f:
                check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
            with open(shot, "rb") as f:
                size = struct.unpack(">II", f.read(24)[16:24])
            data = opened.pixels(shot, (0, 0, *size))
            _, pale, red = opened.shares(data)
            return (out, size, pale, red) if pale > 0.005 and red > 0.002 else None
        out, size, pale, red = viewer.wait_for(drawn, "walls and roof in the screenshot", timeout=120)
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            subprocess.run(["cp", shot, os.path.join(args.shots, "cli-screenshot.png")], check=True)
        print("screenshot --out: %d bytes, %dx%d, wall share %.3f, roof share %.3f" % (
            out["bytes"], size[0], size[1], pale, red))

        session = os.path.join(args.mcp, "mcp_session.mjs")
        if os.path.isdir(os.path.join(args.mcp, "node_modules")):
            done = subprocess.run(["node", session, args.cli], env=env, capture_output=True, text=True,
                                  timeout=300)
            check(done.returncode == 0, "the MCP session failed: %s" % done.stderr[-2000:])
            mcp = json.loads(done.stdout.strip().splitlines()[-1])
            check(len(mcp["tools"]) == 53 and mcp["tools"][0] == "launch_quovix",
                  "MCP tools: %d %r" % (len(mcp["tools"]), mcp["tools"][:3]))
            # The call reaches the program's tool host: its answer, or the tool's own not-built
            # text, never the client's "not running".
            text = mcp["selection"]["content"][0]["text"]
            check("launch_quovix" not in text, "get_selection did not reach Quovix: %r" % text)
            print("MCP: %d tools; get_selection answered %s" % (len(mcp["tools"]),
                                                               mcp["selection"]["content"][0]["text"][:80]))
            print("mcp_get_selection_ms: median %.3f p95 %.3f" % (mcp["medianMs"], mcp["p95Ms"]))
        else:
            print("MCP session skipped: run npm ci in %s" % args.mcp)

        os.kill(pid, signal.SIGTERM)
        viewer.wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                        open("/proc/%d/stat" % pid).read().split()[2] == "Z", "Quovix to end", timeout=60)
        pid = None
        code, out = run(args.cli, ["status"], env, timeout=30)
        check(code == 3 and out["error"]["code"] == "not_running", "status after close: %d %r" % (code, out))
        print("status after Quovix closed: exit 3, %s" % out["error"]["message"])
    finally:
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    print("cli smoke passed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--mcp", required=True)
    parser.add_argument("--shots")
    args = parser.parse_args()
    if not os.path.isfile(args.model) or not viewer.vulkan_available():
        print("skipped: no model or no Vulkan driver")
        return 77
    args.model = os.path.abspath(args.model)
    try:
        run_smoke(args)
    except viewer.SmokeFailure as failure:
        print("cli smoke failed: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
