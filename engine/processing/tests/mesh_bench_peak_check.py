"""The mesh bench's peak memory is its own, not the peak of the process that started it.

Started from a process that holds half a gigabyte, the bench meshing a small model must still
report a peak of a small model: tools that write large inputs and then run the bench on each
would otherwise see every run at least as large as themselves.
"""
import subprocess
import sys

BALLAST_MB = 512

bench, model = sys.argv[1], sys.argv[2]
ballast = b"x" * (BALLAST_MB << 20)
out = subprocess.run([bench, "mesh", model], capture_output=True, text=True, check=True).stdout
peak = next(float(line.split(": ", 1)[1]) for line in out.splitlines()
            if line.startswith("peak_rss_mb: "))
print("parent holds %d MB, bench reports peak_rss_mb %.1f" % (len(ballast) >> 20, peak))
sys.exit(0 if peak < BALLAST_MB * 0.75 else 1)
