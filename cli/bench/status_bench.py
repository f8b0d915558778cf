"""Wall time of `quovix-cli status` against a control-server stand-in on 127.0.0.1.

Usage: status_bench.py PATH/TO/quovix-cli [RUNS]   prints `name: value` lines (milliseconds).
"""

import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def serve(listener):
    def one(conn):
        with conn, conn.makefile("rwb") as f:
            for line in f:
                req = json.loads(line)
                reply = {"id": req["id"], "ok": True, "result": {"app": "Quovix", "ready": True, "host": "bench"}}
                f.write((json.dumps(reply) + "\n").encode())
                f.flush()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=one, args=(conn,), daemon=True).start()


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        control = os.path.join(tmp, "control.json")
        fd = os.open(control, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, json.dumps({"protocol": 1, "port": listener.getsockname()[1], "token": "b" * 64}).encode())
        os.close(fd)
        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            subprocess.run([program, "--control", control, "status"], check=True, stdout=subprocess.DEVNULL)
            times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    print(f"cli_status_runs: {runs}")
    print(f"cli_status_median_ms: {statistics.median(times):.2f}")
    print(f"cli_status_p95_ms: {times[int(len(times) * 0.95) - 1]:.2f}")
    print(f"load_average: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
