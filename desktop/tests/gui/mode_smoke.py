#!/usr/bin/env python3
"""The viewing mode and the restart, on the real program, driven from its own page.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 mode_smoke.py --program build/.../quovix-desktop --work /tmp/mode-smoke \
            --model /work/shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

The page's calls are made as the page makes them (window.__QUOVIX_IPC__.invoke), evaluated in
window "main" through WebKit's remote inspector (QUOVIX_WEB_INSPECTOR=1 turns on the developer
extras, WEBKIT_INSPECTOR_HTTP_SERVER serves the inspector on a local port).

The web view has no WebGPU, so the web viewer in "main" hands over to the native viewer when the
stored mode is "webview2", and the native start is refused here (QUOVIX_NATIVE_TEST_NO_GPU):
0. The first start (stored mode "webview2") switches once ("restarting the program (switch to
   the native viewer)") with no paths to reopen; the native start falls back to the web viewer
   in "main" (captured as fallback-main.png); the stored mode is "native", no resume file is
   left, and "desktop_main_viewer_enabled" answers true.
1. "app_restart": the program comes back in the same process (the page boots again), and there
   is exactly one process of the program afterwards; the settings file is unchanged.
2. "renderer_switch_to_native" with the model is refused in a run that fell back, with its text.
3. "renderer_mode_set" "webview2" with a resume file waiting, then "app_restart": the file is
   deleted, and the program comes back in the web viewer, which switches to the native viewer
   again (a second switch line, stored mode "native"), whose start falls back to "main".
Before step 1, when the renderer settings commands are built: preset "saving", after which the
settings reply and the shared state's "renderer.settings" agree; the restart keeps the preset.
Without the model file the smoke is skipped (exit status 77).
"""

import argparse
import base64
import fcntl
import html
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

import eula_smoke  # end_process

APP_ID = "org.quovix.Desktop"
MAIN_TITLE = "Quovix Desktop"
MAIN_URL = "quovix://localhost/index.html"
RESUME_FILE = "native-renderer-resume.json"
SETTINGS_FILE = "native-renderer.json"
# Generous: the program shows its window in seconds, but on a machine busy with other builds
# and tests it has taken over 90.
START_TIMEOUT = 180.0
SKIP = 77


class SmokeFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise SmokeFailure(message)


def wait_for(predicate, what, timeout=START_TIMEOUT, period=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except (OSError, EOFError, SmokeFailure, ValueError):
            value = None
        if value:
            return value
        time.sleep(period)
    raise SmokeFailure("timed out waiting for " + what)


# The inspector ports this process has claimed: each file stays locked while the smoke runs, so
# the smokes CTest runs side by side never pick the same port.
_CLAIMED_PORTS = []
PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "quovix-smoke-ports")


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port for a program's inspector to listen on. Not one the kernel hands out for port 0:
    that range is where every client socket of the tests running beside this one takes its
    local port, and one of them took a port picked that way before the program could bind it
    ("Address already in use", and no page ever). So: a port below that range, free when tried,
    and claimed under a lock file so that no other smoke picks it while this one runs."""
    low, _ = _ephemeral_range()
    first, last = 20000, max(20000 + 1000, low) - 1
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    for _ in range(200):
        port = random.randint(first, last)
        claim = open(os.path.join(PORT_CLAIMS, "%d.lock" % port), "a")
        try:
            fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            claim.close()
            continue
        try:
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            claim.close()
            continue
        _CLAIMED_PORTS.append(claim)
        return port
    raise SmokeFailure("no free port for the inspector in %d..%d" % (first, last))


class WebSocket:
    """A text-only WebSocket client, enough for the inspector's JSON messages."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the inspector closed the connection")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError("no WebSocket upgrade: " + head.decode(errors="replace"))

    def send(self, text):
        data = text.encode()
        header = bytearray([0x81])  # final frame, text
        if len(data) < 126:
            header.append(0x80 | len(data))
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the inspector closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            opcode = first & 0x0F
            if opcode == 8:
                raise EOFError("the inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if first & 0x80:
                    return message.decode(errors="replace")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Page:
    """A page reached through the inspector (window "main"'s unless `url` names another's start):
    scripts evaluated, commands invoked."""

    def __init__(self, port, url=MAIN_URL):
        self.port = port
        listing = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
        targets = re.findall(r'class="targeturl">([^<]*)</div>.*?(/socket/\d+/\d+/WebPage)',
                             listing)
        paths = [path for target, path in targets if html.unescape(target).startswith(url)]
        if not paths:
            raise SmokeFailure("the inspector lists no page of " + url)
        self.ws = WebSocket(port, paths[0])
        self.ws.sock.settimeout(10)
        created = json.loads(self.ws.receive())
        self.target = created["params"]["targetInfo"]["targetId"]
        self.next_id = 1

    def evaluate(self, expression):
        """The value of `expression` (JSON-serialisable), or SmokeFailure with what it threw."""
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target,
                                            "message": json.dumps(inner)}}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") != self.next_id:
                continue
            result = reply.get("result", {})
            if "error" in reply or result.get("wasThrown"):
                raise SmokeFailure("the page threw: %s" % (reply.get("error") or result))
            return result.get("result", {}).get("value")

    def start_call(self, command, args=None):
        """Invokes `command` and returns a key under which its outcome will appear."""
        key = "smoke%d" % (self.next_id + 1)
        self.evaluate(
            "(function () { var r = window.__quovixSmoke = window.__quovixSmoke || {};"
            " r[%s] = null;"
            " window.__QUOVIX_IPC__.invoke(%s, %s).then("
            "   function (v) { r[%s] = {ok: v === undefined ? null : v}; },"
            "   function (e) { r[%s] = {error: String(e && e.message || e)}; });"
            " return true; })()" % (json.dumps(key), json.dumps(command),
                                    json.dumps(args or {}), json.dumps(key), json.dumps(key)))
        return key

    def outcome(self, key):
        return self.evaluate("(window.__quovixSmoke || {})[%s] || null" % json.dumps(key))

    def call(self, command, args=None, timeout=20.0):
        """The command's reply ({"ok": value} or {"error": text})."""
        key = self.start_call(command, args)
        return wait_for(lambda: self.outcome(key), "the reply of " + command, timeout=timeout,
                        period=0.1)

    def close(self):
        self.ws.close()


class Program:
    def __init__(self, path, work, args, inspector_port):
        self.path = os.path.realpath(path)
        self.port = inspector_port
        self.config_home = os.path.join(work, "config")
        self.log = open(os.path.join(work, "program.log"), "w")
        env = dict(os.environ)
        for var in ("IFC_AUTO_OPEN", "QUOVIX_AUTO_SCROLL", "QUOVIX_SCREENSHOT",
                    "QUOVIX_NATIVE_RENDERER"):
            env.pop(var, None)
        env.update({
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "QUOVIX_WEB_INSPECTOR": "1",
            "WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % inspector_port,
            # The native viewer would start on lavapipe; the fallback is what is checked here.
            "QUOVIX_NATIVE_TEST_NO_GPU": "1",
        })
        self.process = subprocess.Popen([path, *args], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def alive(self):
        return self.process.poll() is None

    def processes(self):
        """Process ids running this program's file with this smoke's configuration (other
        tests may run the same program at the same time)."""
        marker = ("XDG_CONFIG_HOME=" + self.config_home).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath("/proc/%s/exe" % entry) != self.path:
                    continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def booted_page(self, since=None):
        """Window "main"'s page once it has booted (and, with `since`, belongs to a start later
        than that boot stamp); the page and its boot stamp."""
        def booted():
            page = Page(self.port)
            # A page load's own time origin tells one start's page from the next one's.
            state = page.evaluate("window.__quovixBooted === true ? "
                                  "String(performance.timeOrigin) : null")
            if state and state != since:
                return page, state
            page.close()
            return None
        check(self.alive(), "the program is not running")
        return wait_for(booted, 'the page of "main" to boot')

    def stop(self):
        eula_smoke.end_process(self.process)
        self.log.close()


def fresh_config(work):
    for sub in ("config", "data", "cache"):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
        os.makedirs(os.path.join(work, sub))
    config = os.path.join(work, "config", APP_ID)
    os.makedirs(config)
    with open(os.path.join(config, "eula-accepted"), "w") as f:
        f.write("1")
    return config


def stored(config):
    try:
        with open(os.path.join(config, SETTINGS_FILE)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def restart_and_wait(program, page, stamp, command, args=None):
    """Sends a command that restarts the program; the new page and its stamp."""
    pid = program.process.pid
    try:
        page.start_call(command, args)
    except (EOFError, OSError):
        pass  # the restart may end the inspector's connection before the evaluation answers
    page.close()
    new_page, new_stamp = program.booted_page(since=stamp)
    check(program.alive() and program.process.pid == pid, "the restart ended the process")
    processes = program.processes()
    check(processes == [pid], "processes of the program after the restart: %s" % processes)
    return new_page, new_stamp


def capture_main(work, name):
    rc = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % MAIN_TITLE],
                        capture_output=True, text=True)
    windows = rc.stdout.split()
    check(rc.returncode == 0 and windows, '"main" is not visible')
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", windows[0]],
                         capture_output=True, text=True, check=True).stdout
    geo = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    path = os.path.join(work, name)
    whole = path + ".root.png"
    subprocess.run(["import", "-window", "root", whole], check=True)
    subprocess.run(["convert", whole, "-crop",
                    "%sx%s+%s+%s" % (geo["WIDTH"], geo["HEIGHT"], geo["X"], geo["Y"]),
                    "+repage", path], check=True)
    os.remove(whole)
    return path


def preset_saving(page):
    """Preset "saving" through the settings commands; False while they are not built."""
    reply = page.call("renderer_graphics_preset_set", {"preset": "saving"})
    if "not built yet" in reply.get("error", ""):
        return False
    check("ok" in reply, "preset \"saving\" failed: %s" % reply)
    return True


def settings_agree(page):
    """The settings reply and the shared state's "renderer.settings" (published by the setter)
    are the same object, with preset "saving"."""
    reply = page.call("renderer_settings_get")
    check("ok" in reply, "renderer_settings_get failed: %s" % reply)
    check(reply["ok"].get("graphicsPreset") == "saving",
          "the preset is %r, not \"saving\"" % reply["ok"].get("graphicsPreset"))
    snapshot = page.call("shared_state_snapshot")
    check("ok" in snapshot, "shared_state_snapshot failed: %s" % snapshot)
    entry = snapshot["ok"].get("renderer.settings")
    check(entry is not None, "the shared state has no \"renderer.settings\"")
    check(entry.get("value") == reply["ok"], "the reply and \"renderer.settings\" differ:\n%s\n%s"
          % (reply["ok"], entry.get("value")))


SWITCH_LINE = "restarting the program (switch to the native viewer)"
FALLBACK_LINE = "using WebView2 for this run"
SWITCH_AFTER_FALLBACK = "the native viewer could not start in this run"


def log_text(work):
    text = ""
    folder = os.path.join(work, "data", APP_ID, "logs")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


def run_smoke(args):
    config = fresh_config(args.work)
    resume = os.path.join(config, RESUME_FILE)
    model = os.path.realpath(args.model)
    program = Program(args.program, args.work, [model], free_port())
    try:
        # 0. The first start hands over to the native viewer, which falls back to "main".
        pid = program.process.pid
        wait_for(lambda: SWITCH_LINE in log_text(args.work), "the switch to the native viewer")
        wait_for(lambda: FALLBACK_LINE in log_text(args.work),
                 "the native start to fall back")
        page, stamp = program.booted_page()
        check(program.alive() and program.process.pid == pid, "the switch ended the process")
        check(program.processes() == [pid],
              "processes of the program after the switch: %s" % program.processes())
        check(log_text(args.work).count(SWITCH_LINE) == 1, "more than one switch")
        check(stored(config).get("mode") == "native", "the stored mode is not \"native\"")
        check(not os.path.exists(resume), "the switch left a resume file")
        enabled = page.call("desktop_main_viewer_enabled")
        check(enabled == {"ok": True}, "desktop_main_viewer_enabled answered %s" % enabled)
        time.sleep(1.0)  # the last frame painted
        shot = capture_main(args.work, "fallback-main.png")
        print("first start: one switch to the native viewer, which fell back to \"main\" (%s); "
              "stored mode \"native\", no resume file" % shot)

        saving = preset_saving(page)
        if saving:
            settings_agree(page)
        before = stored(config)

        # 1. The plain restart.
        page, stamp = restart_and_wait(program, page, stamp, "app_restart")
        check(stored(config) == before, "app_restart changed the settings file")
        if saving:
            reply = page.call("renderer_settings_get")
            check(reply.get("ok", {}).get("graphicsPreset") == "saving",
                  "after the restart the settings reply is %s" % reply)
            print("preset \"saving\": the reply and \"renderer.settings\" agree, and the "
                  "restart kept it")
        else:
            print("the settings commands are not built yet; the preset check is left")
        print("app_restart: the page booted again in process %d, the only one" %
              program.process.pid)

        # 2. No switch in a run whose native start fell back.
        reply = page.call("renderer_switch_to_native", {"paths": [model]})
        check(SWITCH_AFTER_FALLBACK in reply.get("error", ""),
              "renderer_switch_to_native answered %s" % reply)
        check(not os.path.exists(resume), "the refused switch left a resume file")
        print("switch after the fallback refused: %s" % reply["error"])

        # 3. Back to the web viewer, with a reopen pending: it is called off.
        with open(resume, "w") as f:
            json.dump([model], f)
        reply = page.call("renderer_mode_set", {"mode": "webview2"})
        check(reply == {"ok": None}, "renderer_mode_set answered %s" % reply)
        check(not os.path.exists(resume), "mode \"webview2\" left the resume file")
        fallbacks = log_text(args.work).count(FALLBACK_LINE)
        try:
            page.start_call("app_restart")
        except (EOFError, OSError):
            pass  # the restart may end the inspector's connection before the evaluation answers
        page.close()
        # The web viewer is back, finds no WebGPU and switches again; the native start falls back.
        wait_for(lambda: log_text(args.work).count(SWITCH_LINE) == 2, "the second switch")
        wait_for(lambda: log_text(args.work).count(FALLBACK_LINE) > fallbacks,
                 "the native start to fall back again")
        time.sleep(1.0)  # the page from before the switch is gone
        page, stamp = program.booted_page(since=stamp)
        check(program.processes() == [pid], "processes after the restarts: %s" %
              program.processes())
        check(not os.path.exists(resume), "a resume file after the restart")
        check(stored(config).get("mode") == "native", "the stored mode is not \"native\"")
        enabled = page.call("desktop_main_viewer_enabled")
        check(enabled == {"ok": True}, "desktop_main_viewer_enabled answered %s" % enabled)
        print("webview2, then restart: no resume file; the web viewer switched to the native "
              "viewer again, which fell back to \"main\"")
        page.close()
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--model", required=True)
    args = parser.parse_args()
    if not os.path.isfile(args.model):
        print("mode_smoke: %s is absent; skipped" % args.model)
        return SKIP
    for tool in ("xdotool", "import", "convert"):
        if not shutil.which(tool):
            print("mode_smoke: %s is not installed" % tool, file=sys.stderr)
            return 1
    os.makedirs(args.work, exist_ok=True)
    try:
        run_smoke(args)
    except SmokeFailure as failure:
        print("mode_smoke: FAILED: %s (logs in %s)" % (failure, args.work), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
