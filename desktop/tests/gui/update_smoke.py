#!/usr/bin/env python3
"""The update page on the real program, against a signed feed on a local HTTPS server.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 update_smoke.py --program build/.../quovix-desktop --work /tmp/update-smoke \
            [--shots /work/shots/update]

The copy under test is an AppImage: APPIMAGE names a stub in the work folder. tools/fake_https
serves linux/latest.json offering 3.2.0, its detached ed25519 signature by a key pair made now
(openssl), and the new stub package (slowly, so progress can be watched). network.json in the
test's configuration folder names the feed, the public key and the server's throw-away
authority; the licence is accepted.

1. The native viewer starts; its page opens the update surface, which checks the feed and shows
   "3.2.0" (the screen captured as update-offered.png).
2. Install (the page's download button) downloads the package with progress shown on the page
   (at least one percentage below 100, never decreasing), installs it over the stub and
   writes the restart marker (0600, "3.2.0") in the data folder (the screen captured once on
   the way as update-progress.png).
3. The program ends with status 0 and the new stub is started in its place.
4. The server saw the feed, its signature and the package, nothing else.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mode_smoke  # noqa: E402  (Page, free_port)
import native_viewer_smoke as nv  # noqa: E402  (Program, capture, the Vulkan check)

check = nv.check
OFFERED = "3.2.0"
UPDATE_PAGE = "quovix://localhost/index.html?panel=update"
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
PACKAGE_SIZE = 2 * 1024 * 1024  # about a second at the server's slow pace


def key_pair(folder):
    """An ed25519 key made now: the private key's file and the public key in base64."""
    key = os.path.join(folder, "feed.key")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True,
                   capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return key, base64.b64encode(der[-32:]).decode()


def signature(key, path):
    return base64.b64encode(subprocess.run(
        ["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", path],
        check=True, capture_output=True).stdout).decode()


def stub(relaunched_note):
    """A package that, started, notes its arguments and ends; padded past the pace's pieces."""
    script = ('#!/bin/sh\necho "started $*" > "%s"\nexit 0\n' % relaunched_note).encode()
    return script + b"#" * (PACKAGE_SIZE - len(script) - 1) + b"\n"


def percent_of(text):
    digits = "".join(c for c in text if c.isdigit())
    return int(digits) if digits else -1


class FakeServer:
    def __init__(self, work):
        self.root = os.path.join(work, "server")
        self.log = os.path.join(work, "server-requests.jsonl")
        os.makedirs(os.path.join(self.root, "linux"), exist_ok=True)
        os.makedirs(os.path.join(self.root, "pkg"), exist_ok=True)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "tools/fake_https/fake_https.py"), self.root,
             self.log], stdout=subprocess.PIPE, text=True)
        port, self.ca = self.process.stdout.readline().split()
        self.base = "https://127.0.0.1:%s/" % port

    def requested(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def run_smoke(args):
    work = nv.fresh_work(args.work)
    relaunched_note = os.path.join(work, "relaunched.txt")
    installed = os.path.join(work, "Quovix.AppImage")
    with open(installed, "w") as f:
        f.write("#!/bin/sh\nexit 3\n")  # the copy the update replaces
    os.chmod(installed, 0o755)

    server = FakeServer(work)
    program = None
    try:
        package = stub(relaunched_note)
        with open(os.path.join(server.root, "pkg", "Quovix-%s.AppImage" % OFFERED), "wb") as f:
            f.write(package)
        feed = json.dumps({"version": OFFERED, "assets": {"appimage": {
            "url": server.base + "pkg/Quovix-%s.AppImage?slow" % OFFERED,
            "sha256": hashlib.sha256(package).hexdigest()}}}).encode()
        feed_path = os.path.join(server.root, "linux", "latest.json")
        with open(feed_path, "wb") as f:
            f.write(feed)
        key, public = key_pair(work)
        with open(feed_path + ".sig", "w") as f:
            f.write(signature(key, feed_path) + "\n")
        os.remove(key)  # no private key outlives the feed it signed
        with open(os.path.join(nv.config_dir(work), "network.json"), "w") as f:
            json.dump({"feedBase": server.base, "feedPublicKey": public, "caFile": server.ca}, f)

        program = nv.Program(args.program, work, mode_smoke.free_port(),
                             env={"APPIMAGE": installed})

        def offered_page():
            page = nv._page(program, UPDATE_PAGE)
            if page is None:
                return None
            text = page.evaluate("(document.querySelector('.update-version') || {}).textContent"
                                 " || null")
            if text and OFFERED in text:
                return page, text
            page.close()
            return None
        page, text = nv.wait_for(offered_page, "the update page to offer " + OFFERED)
        print("offered: %r" % text)
        time.sleep(1)  # the surface painted over the viewport
        shot = nv.capture(work, "update-offered.png")
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            shutil.copy(shot, os.path.join(args.shots, "update-offered.png"))

        # Every text the progress line shows, noted as the page changes it.
        page.evaluate("""(function () {
            window.__updateProgress = [];
            new MutationObserver(function () {
                var p = document.querySelector('.update-progress');
                var seen = window.__updateProgress;
                if (p && seen[seen.length - 1] !== p.textContent) seen.push(p.textContent);
            }).observe(document.body, {subtree: true, childList: true, characterData: true});
            document.querySelector('[data-update-download]').click();
            return true; })()""")
        seen = []
        progress_shot = None
        deadline = time.monotonic() + 120
        while program.alive() and time.monotonic() < deadline:
            try:
                seen = page.evaluate("window.__updateProgress") or seen
                error = page.evaluate(
                    "(document.querySelector('.update-error') || {}).textContent || null")
            except Exception:  # the page went with the program
                break
            check(not error, "the page shows an error: %s" % error)
            if not progress_shot and any(10 <= percent_of(t) < 90 for t in seen):
                progress_shot = nv.capture(work, "update-progress.png")
                if args.shots:
                    shutil.copy(progress_shot, os.path.join(args.shots, "update-progress.png"))
            time.sleep(0.05)
        print("progress seen: %s" % seen)
        percents = [percent_of(t) for t in seen]
        check(any(0 <= p < 100 for p in percents), "no progress below 100 shown: %s" % seen)
        check(percents == sorted(percents), "progress went back: %s" % seen)

        status = program.process.wait(timeout=60)
        check(status == 0, "the program ended with status %d" % status)
        marker = os.path.join(work, "data", "org.quovix.Desktop", "restart-after-update")
        check(os.path.isfile(marker), "no restart marker in the data folder")
        with open(marker) as f:
            check(f.read() == OFFERED, "the marker does not name %s" % OFFERED)
        check(stat.S_IMODE(os.stat(marker).st_mode) == 0o600, "the marker is not 0600")
        with open(installed, "rb") as f:
            check(f.read() == package, "the new package is not where the stub was")
        check(os.access(installed, os.X_OK), "the new package is not executable")
        nv.wait_for(lambda: os.path.exists(relaunched_note), "the new copy to start", timeout=30)
        print("installed, marker written, the new copy started; status 0")

        requested = server.requested()
        feeds = [p for p in requested if p.startswith("/linux/")]
        packages = [p for p in requested if p.startswith("/pkg/")]
        check(set(feeds) == {"/linux/latest.json", "/linux/latest.json.sig"},
              "feed requests: %s" % requested)
        check(packages == ["/pkg/Quovix-%s.AppImage?slow" % OFFERED],
              "package requests: %s" % requested)
        check(len(feeds) + len(packages) == len(requested), "other requests: %s" % requested)
        print("server saw: %s" % requested)
    finally:
        if program is not None:
            program.stop()
        server.stop()


def main():
    return nv.smoke_main(run_smoke, (("--shots", {"default": None}),))


if __name__ == "__main__":
    sys.exit(main())
