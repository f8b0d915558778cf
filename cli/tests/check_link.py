"""quovix-cli loads no GTK, WebKit or Vulkan library and carries no engine code.

Usage: check_link.py PROGRAM   exits 1 and names what it found.
"""

import subprocess
import sys

program = sys.argv[1]
found = []
libs = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
for line in libs.splitlines():
    name = line.strip().split(" ")[0]
    if any(bad in name for bad in ("gtk", "gdk", "webkit", "vulkan", "wayland", "X11")):
        found.append(name)
symbols = subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True, text=True,
                         check=True).stdout
engine = [s for s in symbols.splitlines() if " tessik::" in s]
if engine:
    found.append(f"{len(engine)} engine symbols, e.g. {engine[0].split(' ', 2)[-1]}")
for f in found:
    print(f"quovix-cli links {f}")
sys.exit(1 if found else 0)
