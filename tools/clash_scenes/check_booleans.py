"""The exact boolean kernel of engine/geometry confirms the scenes' expected records: the two
solids of every hard record intersect with a positive volume, those of every touch with none.

Usage: check_booleans.py TESSIK_BENCH SCENE_DIR   (runs `tessik-bench boolean A.off B.off --op
intersection` per record; prints one line per record and exits 1 on a disagreement)
"""

import glob
import json
import os
import subprocess
import sys
import tempfile


def write_off(path, element):
    pos = element["positions"]
    idx = element["indices"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("OFF\n%d %d 0\n" % (len(pos) // 3, len(idx) // 3))
        for k in range(0, len(pos), 3):
            f.write("%.9g %.9g %.9g\n" % tuple(pos[k:k + 3]))
        for t in range(0, len(idx), 3):
            f.write("3 %d %d %d\n" % tuple(idx[t:t + 3]))


def intersection(bench, a, b):
    out = subprocess.run([bench, "boolean", a, b, "--op", "intersection"], check=True,
                         capture_output=True, text=True).stdout
    values = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    return float(values["volume"]), values.get("refused", "no").strip()


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bench, scenes = argv[1], argv[2]
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for path in sorted(glob.glob(os.path.join(scenes, "*.json"))):
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
            for rec in doc["expected"]:
                if rec["status"] == 1:
                    continue
                a = os.path.join(tmp, "a.off")
                b = os.path.join(tmp, "b.off")
                write_off(a, doc["elements"][rec["a"]])
                write_off(b, doc["elements"][rec["b"]])
                volume, refused = intersection(bench, a, b)
                hard = rec["status"] == 0
                ok = refused == "no" and (volume > 0 if hard else volume == 0)
                checked += 1
                print("%s %d-%d %s volume %.9g%s" % (doc["name"], rec["a"], rec["b"],
                                                     "hard" if hard else "touch", volume,
                                                     "" if ok else "  <-- disagrees"))
                failures += not ok
    print("checked: %d" % checked)
    print("disagreements: %d" % failures)
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
