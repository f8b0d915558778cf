"""Parses every translation unit of a clang build with g++ as well, without generating code.

The test build compiles with clang-19, and nothing else in CI compiles natively with gcc, yet the
code must stay C++23 as g++ 12 takes it too. A second full gcc build would double CI's compile
time; most of that time is code generation, which a front end's verdict does not need. So every
entry of the build's compile database is run again through g++ (gcc for C) with -fsyntax-only:
the same sources, include folders and definitions, so the generated sources the build wrote are
parsed as well, and templates are still instantiated, which is where the two compilers part most.
The flags only the clang build uses (libFuzzer's) are left out; nothing is written.
Even so g++'s front end costs about half of a gcc build's CPU and no compile cache keeps its
verdicts, so this is run by hand after scripts/test.sh rather than by it on every CI run.

Usage: gcc_syntax_check.py BUILD_DIR [-j JOBS]   run after the build; prints each unit g++
refuses or warns about, then one summary line, and exits 1 when any unit was refused.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

# The compilers of the clang build and the gcc front ends that parse their units instead.
GCC_FOR = {"clang++": "g++", "clang": "gcc"}
# Flags g++ does not know or that would write something: dropped, with the value they take.
DROPPED = {"-fsanitize=fuzzer": 0, "-fsanitize=fuzzer-no-link": 0, "-o": 1, "-c": 0,
           "-MD": 0, "-MMD": 0, "-MF": 1, "-MT": 1, "-MQ": 1}


def gcc_command(arguments):
    """The g++ (or gcc) -fsyntax-only command for one compile database entry's arguments, or
    None when its compiler is not a clang one (a unit the check has nothing to say about)."""
    name = os.path.basename(arguments[0])
    family = name.split("-")[0]  # clang++-19 -> clang++
    if family not in GCC_FOR:
        return None
    out = [GCC_FOR[family], "-fsyntax-only"]
    skip = 0
    for arg in arguments[1:]:
        if skip:
            skip -= 1
            continue
        if arg in DROPPED:
            skip = DROPPED[arg]
            continue
        out.append(arg)
    return out


def object_of(arguments):
    """The object an entry's compile writes (its -o value), or None."""
    for i, arg in enumerate(arguments[:-1]):
        if arg == "-o":
            return arguments[i + 1]
    return None


def units(build_dir):
    """(folder, file, g++ command) for each source of the compile database that the build
    compiled, once per source: a source built into two targets differs only in optimisation flags
    between its entries. The database also lists the targets built only on request (some of the
    desktop's benches), which the build leaves alone: their object is missing, and so are they
    here."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    seen = set()
    out = []
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        command = gcc_command(arguments)
        if command is None or entry["file"] in seen:
            continue
        built = object_of(arguments)
        if built is None or not os.path.exists(os.path.join(entry["directory"], built)):
            continue
        seen.add(entry["file"])
        out.append((entry["directory"], entry["file"], command))
    return out


def parse(unit):
    folder, source, command = unit
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    return source, result.returncode, result.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    args = ap.parse_args()

    todo = units(args.build_dir)
    if not todo:
        print(f"gcc syntax check: no clang-compiled unit in {args.build_dir}", file=sys.stderr)
        return 1
    start = time.monotonic()
    refused = warned = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for source, code, stderr in pool.map(parse, todo):
            if code != 0:
                refused += 1
                print(f"== g++ refuses {source}\n{stderr}", end="" if stderr.endswith("\n") else "\n")
            elif stderr:
                warned += 1
                print(f"== g++ warns on {source}\n{stderr}", end="" if stderr.endswith("\n") else "\n")
    version = subprocess.run(["g++", "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
    print(f"gcc syntax check: {len(todo)} units parsed by g++ {version} in "
          f"{time.monotonic() - start:.0f} s with {args.jobs} jobs: {refused} refused, {warned} with warnings")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
