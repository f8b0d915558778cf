"""The module lists of the README files name exactly the folders that exist.

desktop/README.md is the map of desktop/src: it names each group folder (as `src/<group>/` or a
link into it), and every `src/...` path it names exists. Each group has its own README,
desktop/src/<group>/README.md, whose module table's first cells name that group's modules (a
folder as `name/`, a module of files as `folder/stem`, both from the group's folder).
web/README.md: its Layout list names folders and files of web/src as `src/...`. Every folder
under each listed tree has its name in the list, and every name in the list is a folder or a
module that exists. README.md: its Layout table names the top folders of the tree and the
engine's libraries.

Usage: check_docs.py ROOT   prints each finding and exits 1 when there is one.
"""

import os
import re
import sys

TICKED = re.compile(r"`([^`]+)`")
SKIP = {"node_modules", "build", "dist", ".git"}


def folders(src):
    """Every folder under src, relative, with '/' separators."""
    out = []
    for here, dirs, _files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("."))
        if here != src:
            out.append(os.path.relpath(here, src).replace(os.sep, "/"))
    return out


def exists(src, name):
    """A folder, a file, or a module of files (a stem with any extension) under src."""
    path = os.path.join(src, name.rstrip("/"))
    if name.endswith("/"):
        return os.path.isdir(path)
    if os.path.exists(path):
        return True
    parent, stem = os.path.split(path)
    return os.path.isdir(parent) and any(
        f.split(".")[0] == stem for f in os.listdir(parent))


def desktop_names(text):
    """Module names of a group table's first cells. Names without a "/" are library or target
    names, not paths."""
    names = []
    for line in text.splitlines():
        if not line.startswith("| `"):
            continue
        first = line.split("|")[1]
        for n in TICKED.findall(first):
            if n.startswith("src/") or "/" not in n:
                continue
            names.append(n)
    return names


def groups(src):
    return sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))
                  and d not in SKIP and not d.startswith("."))


LINKED = re.compile(r"\]\(([^)\s]+)\)")


def check_map(root):
    """desktop/README.md names every group of desktop/src, and no src/ path that is gone."""
    readme = "desktop/README.md"
    src = os.path.join(root, "desktop", "src")
    with open(os.path.join(root, readme), encoding="utf-8") as f:
        text = f.read()
    ticked = [n for n in TICKED.findall(text) if n.startswith("src/")]
    linked = [n for n in LINKED.findall(text) if n.startswith("src/")]
    findings = []
    for g in groups(src):
        if not (f"src/{g}/" in ticked or f"src/{g}" in ticked
                or any(n == f"src/{g}" or n.startswith(f"src/{g}/") for n in linked)):
            findings.append(f"{readme}: the group src/{g}/ is not named")
    for n in sorted(set(ticked + linked)):
        if not os.path.exists(os.path.join(root, "desktop", n.rstrip("/"))):
            findings.append(f"{readme}: {n} names nothing that exists")
    return findings


def check_groups(root):
    """Each group's README lists exactly the module folders of its group."""
    findings = []
    src = os.path.join(root, "desktop", "src")
    for g in groups(src):
        readme = f"desktop/src/{g}/README.md"
        path = os.path.join(root, readme)
        if not os.path.isfile(path):
            findings.append(f"{readme}: the group {g}/ has no README")
            continue
        with open(path, encoding="utf-8") as f:
            names = desktop_names(f.read())
        findings += check_list(readme, os.path.join(src, g), names)
    return findings


def web_names(text):
    m = re.search(r"^Layout:\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    body = m.group(1) if m else ""
    return [n[len("src/"):] for n in TICKED.findall(body) if n.startswith("src/")]


def check_list(readme, src, names):
    findings = []
    # A folder has its line when the list names it, or a module of its own files.
    listed = {n.rstrip("/") for n in names}
    listed |= {os.path.dirname(n) for n in names if not n.endswith("/")}
    for d in folders(src):
        if d not in listed:
            findings.append(f"{readme}: the folder {d}/ has no line")
    for n in sorted(set(names)):
        if not exists(src, n):
            findings.append(f"{readme}: {n} names nothing that exists")
    return findings


def root_names(text):
    names = []
    for line in text.splitlines():
        if line.startswith("| `"):
            names += TICKED.findall(line.split("|")[1])
    return names


def check_root(root):
    readme = "README.md"
    with open(os.path.join(root, readme), encoding="utf-8") as f:
        names = root_names(f.read())
    findings = []
    listed = {n.rstrip("/") for n in names}
    wanted = [d for d in sorted(os.listdir(root))
              if os.path.isdir(os.path.join(root, d)) and d not in SKIP and not d.startswith(".")]
    engine = os.path.join(root, "engine")
    if os.path.isdir(engine):
        wanted = [d for d in wanted if d != "engine"]
        wanted += ["engine/" + d for d in sorted(os.listdir(engine))
                   if os.path.isdir(os.path.join(engine, d))]
    for d in wanted:
        if d not in listed and not any(n.startswith(d + "/") for n in listed):
            findings.append(f"{readme}: the folder {d}/ has no line")
    for n in sorted(set(names)):
        if not os.path.exists(os.path.join(root, n.rstrip("/"))):
            findings.append(f"{readme}: {n} names nothing that exists")
    return findings


def check(root):
    findings = check_root(root)
    findings += check_map(root)
    findings += check_groups(root)
    readme = "web/README.md"
    with open(os.path.join(root, readme), encoding="utf-8") as f:
        names = web_names(f.read())
    findings += check_list(readme, os.path.join(root, "web/src"), names)
    return findings


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    findings = check(root)
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
