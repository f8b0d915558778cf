"""An HTTPS server on 127.0.0.1 for the network features' tests, with a throw-away certificate
authority made at start (openssl), so the program's client is tested with verification on.

Usage: fake_https.py ROOT LOG
  Serves the files under ROOT (GET) and answers POSTs with 200; writes one JSON line per request
  to LOG (method, path, headers in order, body). A path ending in "?nolength" is sent without a
  content-length; one ending in "?slow" is sent in 64 KiB pieces 30 ms apart, so a client's
  progress can be watched. Prints "PORT CA_FILE" on its first line of output, then serves until killed.
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

ROOT, LOG = sys.argv[1], sys.argv[2]
lock = threading.Lock()
SLOW_PIECE, SLOW_PAUSE = 64 * 1024, 0.03


def make_authority(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "1",
        "-subj", "/CN=test authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem, "-days", "1",
        "-extfile", ext)
    return ca_pem, key, pem


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body=b""):
        entry = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                 "body": body.decode("utf-8", "replace")}
        with lock, open(LOG, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record()
        path, _, query = self.path.partition("?")
        file = os.path.join(ROOT, path.lstrip("/"))
        if not os.path.realpath(file).startswith(os.path.realpath(ROOT)) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        if query == "nolength":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if query == "slow":
            for start in range(0, len(data), SLOW_PIECE):
                self.wfile.write(data[start:start + SLOW_PIECE])
                self.wfile.flush()
                time.sleep(SLOW_PAUSE)
            return
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.record(self.rfile.read(length))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    with tempfile.TemporaryDirectory() as folder:
        ca, key, pem = make_authority(folder)
        keep = os.path.join(os.path.dirname(LOG) or ".", "fake-ca.pem")
        with open(ca, "rb") as src, open(keep, "wb") as dst:
            dst.write(src.read())
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        print(server.server_address[1], keep, flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
