"""The gcc syntax check turns clang compile commands into g++ ones that write nothing, and finds
a unit g++ refuses in a small compile database."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import gcc_syntax_check  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "gcc_syntax_check.py")


class GccCommand(unittest.TestCase):
    def test_commands(self):
        cases = [
            # a library unit: the fuzzer's instrumentation and the output go, the rest stays
            ("/usr/bin/clang++-19 -DX=1 -Iinc -O1 -fsanitize=address,undefined "
             "-fsanitize=fuzzer-no-link -std=c++2b -o a.o -c /s/a.cpp",
             ["g++", "-fsyntax-only", "-DX=1", "-Iinc", "-O1", "-fsanitize=address,undefined",
              "-std=c++2b", "/s/a.cpp"]),
            # a fuzz target's unit, with depfile flags
            ("clang++ -fsanitize=fuzzer -MD -MT f.o -MF f.o.d -o f.o -c f.cpp",
             ["g++", "-fsyntax-only", "f.cpp"]),
            # C goes to gcc
            ("/usr/bin/clang-19 -O1 -o c.o -c c.c", ["gcc", "-fsyntax-only", "-O1", "c.c"]),
            # not a clang unit: nothing to say
            ("/usr/bin/c++ -o a.o -c a.cpp", None),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(gcc_syntax_check.gcc_command(command.split()), expected)


@unittest.skipUnless(shutil.which("g++"), "g++ is not installed")
class Check(unittest.TestCase):
    def run_check(self, sources, on_request=()):
        """sources are built (their objects exist); the on_request ones are in the database but
        were never built."""
        with tempfile.TemporaryDirectory() as build:
            entries = []
            for target in ("a", "b"):
                os.mkdir(os.path.join(build, target))
            for name, text in {**sources, **dict.fromkeys(on_request, "not C++\n")}.items():
                path = os.path.join(build, name)
                with open(path, "w") as f:
                    f.write(text)
                # the same source twice, as when two targets build it: parsed once
                for target in ("a", "b"):
                    if name in sources:
                        open(os.path.join(build, target, name + ".o"), "w").close()
                    entries.append({"directory": build, "file": path,
                                    "command": f"clang++-19 -std=c++2b -o {target}/{name}.o -c {path}"})
            with open(os.path.join(build, "compile_commands.json"), "w") as f:
                json.dump(entries, f)
            result = subprocess.run([sys.executable, SCRIPT, build, "-j", "2"],
                                    capture_output=True, text=True)
            written = sorted(f for f in os.listdir(build) if f not in ("a", "b"))
        return result, written

    def test_a_refused_unit_fails_the_check_and_is_named(self):
        result, written = self.run_check({
            "good.cpp": "#include <expected>\nstd::expected<int, int> f() { return 1; }\n",
            "bad.cpp": "int f() { return undeclared; }\n",
        })
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("== g++ refuses", result.stdout)
        self.assertIn("bad.cpp", result.stdout)
        self.assertNotIn("good.cpp", result.stdout)
        self.assertIn("2 units parsed", result.stdout)
        self.assertIn("1 refused", result.stdout)
        self.assertEqual(written, ["bad.cpp", "compile_commands.json", "good.cpp"])

    def test_units_that_parse_pass_and_unbuilt_ones_are_left_alone(self):
        result, _ = self.run_check({"good.cpp": "int f() { return 1; }\n"},
                                   on_request=["bench.cpp"])
        self.assertIn("1 units parsed", result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("0 refused", result.stdout)


if __name__ == "__main__":
    unittest.main()
