#!/usr/bin/env python3
"""Fails when code outside an engine library reaches one of that library's private headers.

Each engine library keeps the headers other code may include under `include/tessik/<lib>/`;
everything under its `src/` is its own business (its tests, benchmarks and fuzz targets may use
it). A source outside the library that names such a header, by a relative path or through an
include folder someone added, is reported with the line that does it.

An include is resolved the way the compiler looks for it: the including file's folder, then the
including code's own folders (its library's private and test folders, or for the desktop and the
command-line program their `src/` and `tests/`), then every library's public folder. An include
that is found nowhere there, but is found in another library's `src/`, reaches a private header.

The desktop program has a second rule: desktop/src/ holds its modules in groups in layer order,
base <- system <- bridge <- state <- models <- windows <- viewer <- app, and a file may include
only its own group and those below. A source under desktop/src/<group>/ or desktop/tests/<group>/
has that group; anything else under desktop/ (bench/, tests/support/, tests/gui/) is the
top and may include anything. A quoted include is looked for in the including file's folder,
then desktop/src, then desktop/tests; one that lands in a higher group is an upward include.
Those that stay for now are listed, each with its reason, in desktop_upward.txt beside this
script; the check also fails on a listed one that no longer occurs, so the list only shrinks.

Usage: check_boundaries.py [ROOT] [--root ROOT] [--baseline FILE] [--write-baseline]
  exit 0 clean, 1 with a line per finding of either check. --write-baseline rewrites the
  baseline from today's upward includes (reasons already given are kept, new lines get
  "# TODO: why", which the check refuses until someone writes the reason) and exits 0.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
SOURCES = (".cpp", ".cc", ".hpp", ".h", ".inc", ".ipp")
SKIP_DIRS = {"build", "node_modules", ".git", "third_party", "corpus", "fixtures", "dist"}


def libraries(root):
    engine = os.path.join(root, "engine")
    if not os.path.isdir(engine):
        return []
    return sorted(name for name in os.listdir(engine)
                  if os.path.isdir(os.path.join(engine, name, "include", "tessik", name)))


def sources(top):
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
        for name in files:
            if name.endswith(SOURCES):
                yield os.path.join(folder, name)


def own_folders(root, rel):
    """The folders the includer's own build may search besides the public ones."""
    parts = rel.split(os.sep)
    if parts[0] == "engine" and len(parts) > 2:
        lib = os.path.join(root, "engine", parts[1])
        return [os.path.join(lib, kind) for kind in ("src", "tests", "bench", "fuzz")] + [
            os.path.join(root, "engine", "core", "tests"), os.path.join(root, "engine", "core", "bench")]
    top = os.path.join(root, parts[0])
    return [os.path.join(top, "src"), os.path.join(top, "tests")]


def inside(path, folder):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(folder)]) == os.path.abspath(folder)


def check(root):
    libs = libraries(root)
    public = [os.path.join(root, "engine", lib, "include") for lib in libs]
    private = {lib: os.path.join(root, "engine", lib, "src") for lib in libs}
    findings = []
    for top in ("engine", "desktop", "cli", "tools"):
        for path in sources(os.path.join(root, top)):
            rel = os.path.relpath(path, root)
            parts = rel.split(os.sep)
            owner = parts[1] if parts[0] == "engine" and len(parts) > 2 else None
            foreign = {lib: folder for lib, folder in private.items() if lib != owner}
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                here = os.path.normpath(os.path.join(os.path.dirname(path), name))
                hit = next((lib for lib, folder in foreign.items()
                            if os.path.isfile(here) and inside(here, folder)), None)
                if hit is None and not os.path.isfile(here):
                    searched = own_folders(root, rel) + public
                    if not any(os.path.isfile(os.path.join(d, name)) for d in searched):
                        hit = next((lib for lib, folder in foreign.items()
                                    if os.path.isfile(os.path.join(folder, name))), None)
                if hit is not None:
                    findings.append(f"{rel}:{number}: includes \"{name}\", a private header of "
                                    f"tessik_{hit}; include its public headers (include/tessik/{hit}/)")
    return findings


# The desktop's groups, lowest first.
GROUPS = ("base", "system", "bridge", "state", "models", "windows", "viewer", "app")
TOP = len(GROUPS)
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
BASELINE = os.path.join("tools", "check_boundaries", "desktop_upward.txt")
BASELINE_LINE = re.compile(r"^(\S+)\s+->\s+(\S+)\s*(?:#(.*))?$")
TODO = re.compile(r"\bTODO\b")
BASELINE_HEADER = """\
# Upward includes the desktop keeps for now: a file that includes a header of a higher group
# (base <- system <- bridge <- state <- models <- windows <- viewer <- app, lowest first).
# One line each, both paths relative to desktop/, then why it stays:
#   src/state/panel_state/hub.cpp -> src/viewer/native_renderer/protocol.hpp  # why it stays
# tools/check_boundaries/check_boundaries.py fails on an upward include not listed here, on a
# line here that no longer occurs, and on a line with no reason or a TODO one: the list only
# shrinks. `check_boundaries.py --write-baseline` rewrites it, keeping the reasons given.
"""


def posix(path):
    return "/".join(path.split(os.sep))


def present_groups(root):
    src = os.path.join(root, "desktop", "src")
    return [g for g in GROUPS if os.path.isdir(os.path.join(src, g))]


def group_of(rel):
    """The layer of a path relative to desktop/: its group's index, or TOP."""
    parts = rel.split("/")
    if len(parts) > 2 and parts[0] in ("src", "tests") and parts[1] in GROUPS:
        return GROUPS.index(parts[1])
    return TOP


def resolve(path, name, desktop):
    for folder in (os.path.dirname(path), os.path.join(desktop, "src"), os.path.join(desktop, "tests")):
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def upward_includes(root):
    """Every upward include in desktop/: (includer, included, line number, include text), the
    two paths relative to desktop/, sorted."""
    desktop = os.path.join(root, "desktop")
    src = os.path.join(desktop, "src")
    found = []
    for top in ("src", "tests", "bench"):
        for path in sources(os.path.join(desktop, top)):
            includer = posix(os.path.relpath(path, desktop))
            level = group_of(includer)
            if level == TOP:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                match = QUOTED.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1), desktop)
                if target is None or not inside(target, src):
                    continue  # engine, system or generated headers are not the desktop's layers
                included = posix(os.path.relpath(target, desktop))
                if group_of(included) > level:
                    found.append((includer, included, number, match.group(1)))
    return sorted(found)


def read_baseline(path):
    """The baseline's entries as (line number, includer, included, reason or None), and the
    lines that are not an entry at all."""
    entries, malformed = [], []
    if not os.path.isfile(path):
        return entries, malformed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            match = BASELINE_LINE.match(text)
            if not match:
                malformed.append((number, text))
                continue
            reason = match.group(3).strip() if match.group(3) is not None else None
            entries.append((number, match.group(1), match.group(2), reason))
    return entries, malformed


def shown(path, root):
    rel = os.path.relpath(path, root)
    return path if rel.startswith("..") else posix(rel)


def check_layers(root, baseline=None):
    """Findings of the layer check, and a line that says what was checked."""
    groups = present_groups(root)
    if not groups:
        return [], ("desktop/src has no group folders (" + ", ".join(GROUPS) +
                    "); the layer order is not checked")
    baseline = baseline or os.path.join(root, BASELINE)
    where = shown(baseline, root)
    entries, malformed = read_baseline(baseline)
    findings = [f"{where}:{number}: \"{text}\" is not `<includer> -> <included>  # why`"
                for number, text in malformed]
    listed = {}
    for number, includer, included, reason in entries:
        pair = (includer, included)
        if pair in listed:
            findings.append(f"{where}:{number}: {includer} -> {included} is listed twice "
                            f"(first on line {listed[pair]})")
            continue
        listed[pair] = number
        if not reason:
            findings.append(f"{where}:{number}: {includer} -> {included} has no reason; "
                            f"add `# why it stays`")
        elif TODO.search(reason):
            findings.append(f"{where}:{number}: {includer} -> {included} still has a TODO reason; "
                            f"write why it stays")
    upward = upward_includes(root)
    occurring = {(includer, included) for includer, included, _, _ in upward}
    for includer, included, number, name in upward:
        if (includer, included) not in listed:
            findings.append(f"desktop/{includer}:{number}: includes \"{name}\" ({included}), in "
                            f"{GROUPS[group_of(included)]}/ above {GROUPS[group_of(includer)]}/; reach "
                            f"it through a port that app/ installs, or list it in {where} with why")
    for pair, number in sorted(listed.items(), key=lambda item: item[1]):
        if pair not in occurring:
            findings.append(f"{where}:{number}: {pair[0]} -> {pair[1]} is not an upward include "
                            f"any more; remove the line")
    summary = (f"{len(findings)} finding(s) in the desktop's layer order" if findings else
               f"no desktop file includes a higher group beyond the {len(listed)} listed in {where}")
    return findings, summary


def baseline_text(root, baseline=None):
    """Today's upward includes as a baseline, keeping the reasons the old one gives."""
    baseline = baseline or os.path.join(root, BASELINE)
    entries, _ = read_baseline(baseline)
    reasons = {(includer, included): reason for _, includer, included, reason in entries if reason}
    pairs = sorted({(includer, included) for includer, included, _, _ in upward_includes(root)})
    lines = [f"{a} -> {b}  # {reasons.get((a, b), 'TODO: why')}" for a, b in pairs]
    return BASELINE_HEADER + "".join(line + "\n" for line in lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks that code includes only what its place "
                                     "lets it: engine libraries' public headers, the desktop's own "
                                     "and lower groups.")
    parser.add_argument("root", nargs="?", help="the repository (default: two folders up)")
    parser.add_argument("--root", dest="root_option", metavar="ROOT", help="the same, as an option")
    parser.add_argument("--baseline", metavar="FILE",
                        help=f"the allowed upward includes (default: ROOT/{posix(BASELINE)})")
    parser.add_argument("--write-baseline", action="store_true",
                        help="rewrite the baseline from today's upward includes and exit")
    args = parser.parse_args(argv)
    if args.root and args.root_option and os.path.abspath(args.root) != os.path.abspath(args.root_option):
        parser.error("ROOT and --root name different folders")
    root = os.path.abspath(args.root or args.root_option or
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    baseline = os.path.abspath(args.baseline) if args.baseline else os.path.join(root, BASELINE)

    if args.write_baseline:
        if not present_groups(root):
            print("check_boundaries: desktop/src has no group folders; the baseline stays as it is")
            return 0
        text = baseline_text(root, baseline)
        os.makedirs(os.path.dirname(baseline), exist_ok=True)
        with open(baseline, "w", encoding="utf-8") as f:
            f.write(text)
        todo = sum(1 for line in text.splitlines() if not line.startswith("#") and TODO.search(line))
        total = sum(1 for line in text.splitlines() if line and not line.startswith("#"))
        print(f"check_boundaries: wrote {total} upward include(s) to {shown(baseline, root)}, "
              f"{todo} of them still need a reason")
        return 0

    failed = False
    findings = check(root)
    for line in findings:
        print(line)
    if findings:
        print(f"check_boundaries: {len(findings)} include(s) reach private engine headers")
        failed = True
    else:
        print(f"check_boundaries: no code outside an engine library includes its private headers")

    layer_findings, summary = check_layers(root, baseline)
    for line in layer_findings:
        print(line)
    print(f"check_boundaries: {summary}")
    return 1 if failed or layer_findings else 0


if __name__ == "__main__":
    sys.exit(main())
