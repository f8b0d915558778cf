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

Usage: check_boundaries.py [ROOT]   (exit 0 clean, 1 with a line per offending include)
"""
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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    findings = check(root)
    for line in findings:
        print(line)
    if findings:
        print(f"check_boundaries: {len(findings)} include(s) reach private engine headers")
        return 1
    print(f"check_boundaries: no code outside an engine library includes its private headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
