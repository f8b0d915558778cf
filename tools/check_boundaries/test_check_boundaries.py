"""The boundary check finds every kind of leak in a small tree, and nothing else."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_boundaries  # noqa: E402

LEAKY = os.path.join(os.path.dirname(__file__), "fixtures", "leaky")


class BoundaryCheck(unittest.TestCase):
    def test_finds_each_include_of_a_foreign_private_header(self):
        found = sorted(line.split(": includes")[0] for line in check_boundaries.check(LEAKY))
        self.assertEqual(found, [
            "desktop/src/viewer/view.cpp:3",      # through an added include folder
            "engine/beta/src/reaches.cpp:3",      # another library's src/ on the path
            "engine/beta/src/reaches.cpp:4",      # a relative path into it
        ])

    def test_own_private_and_public_headers_pass(self):
        findings = check_boundaries.check(LEAKY)
        self.assertFalse(any("uses_own.cpp" in line for line in findings))
        self.assertFalse(any("tessik/alpha/api.hpp" in line for line in findings))


BASELINE = "tools/check_boundaries/desktop_upward.txt"
PROTOCOL = '#include "viewer/render/protocol.hpp"\n'
LEAK = "src/state/hub/leak.cpp -> src/viewer/render/protocol.hpp"

# A grouped desktop where every include points down or sideways, or at something the layer
# check leaves alone (system, engine and generated headers, test helpers).
CLEAN = {
    "desktop/src/base/text/text.hpp": "",
    "desktop/src/system/shell/shell.hpp": '#include "base/text/text.hpp"\n',
    "desktop/src/state/hub/hub.hpp": '#include "system/shell/shell.hpp"\n#include "state/hub/other.hpp"\n',
    "desktop/src/state/hub/other.hpp": "",
    "desktop/src/state/hub/hub.cpp": ('#include "hub.hpp"\n#include <vector>\n'
                                      '#include "tessik/core/api.hpp"\n#include "version.hpp"\n'),
    "desktop/src/state/hub/sub/part.cpp": '#include "../hub.hpp"\n#include "../../../base/text/text.hpp"\n',
    "desktop/src/viewer/render/protocol.hpp": '#include "state/hub/hub.hpp"\n',
    "desktop/src/app/main.cpp": PROTOCOL,
    "desktop/tests/state/hub_test.cpp": ('#include "state/hub/hub.hpp"\n#include "support/fake.hpp"\n'
                                         '#include "viewer/helpers.hpp"\n'),
    "desktop/tests/viewer/helpers.hpp": PROTOCOL,
    "desktop/tests/viewer/render_test.cpp": PROTOCOL,
    "desktop/tests/support/fake.hpp": '#include "app/main.cpp"\n',
    "desktop/tests/gui/gui_test.cpp": PROTOCOL,
    "desktop/bench/frame_bench.cpp": PROTOCOL + '#include "../tests/support/fake.hpp"\n',
}

# name, files added to CLEAN, baseline text (None: no file), expected [(where, what the line says)]
LAYER_CASES = [
    ("a clean tree", {}, None, []),
    ("a state source includes a viewer header",
     {"desktop/src/state/hub/leak.cpp": '#include "hub.hpp"\n' + PROTOCOL}, None,
     [("desktop/src/state/hub/leak.cpp:2", "in viewer/ above state/")]),
    ("a state test includes a viewer header",
     {"desktop/tests/state/leak_test.cpp": PROTOCOL}, None,
     [("desktop/tests/state/leak_test.cpp:1", "src/viewer/render/protocol.hpp")]),
    ("a relative include reaches up",
     {"desktop/src/state/hub/rel.cpp": '#include "../../viewer/render/protocol.hpp"\n'}, None,
     [("desktop/src/state/hub/rel.cpp:1", "src/viewer/render/protocol.hpp")]),
    ("a base header includes the one above it",
     {"desktop/src/base/text/up.hpp": '#include "system/shell/shell.hpp"\n'}, None,
     [("desktop/src/base/text/up.hpp:1", "in system/ above base/")]),
    ("the including folder is searched before desktop/src",
     {"desktop/src/state/hub/local.cpp": PROTOCOL, "desktop/src/state/hub/viewer/render/protocol.hpp": ""},
     None, []),
    ("desktop/src is searched before desktop/tests",
     {"desktop/tests/state/leak_test.cpp": PROTOCOL, "desktop/tests/viewer/render/protocol.hpp": ""},
     None, [("desktop/tests/state/leak_test.cpp:1", "src/viewer/render/protocol.hpp")]),
    ("a listed upward include passes",
     {"desktop/src/state/hub/leak.cpp": PROTOCOL},
     f"# a comment\n\n{LEAK}  # the hub still names the frame's protocol\n", []),
    ("a listed line that no longer occurs",
     {}, f"# a comment\n\n{LEAK}  # gone since\n", [(f"{BASELINE}:3", "any more")]),
    ("a listed line that is not upward",
     {}, "src/state/hub/hub.cpp -> src/state/hub/hub.hpp  # sideways\n", [(f"{BASELINE}:1", "any more")]),
    ("a listed line without a reason",
     {"desktop/src/state/hub/leak.cpp": PROTOCOL}, f"{LEAK}\n", [(f"{BASELINE}:1", "no reason")]),
    ("a listed line with an empty reason",
     {"desktop/src/state/hub/leak.cpp": PROTOCOL}, f"{LEAK}  #   \n", [(f"{BASELINE}:1", "no reason")]),
    ("a listed line with a TODO reason",
     {"desktop/src/state/hub/leak.cpp": PROTOCOL}, f"{LEAK}  # TODO: why\n", [(f"{BASELINE}:1", "TODO")]),
    ("a listed line listed twice",
     {"desktop/src/state/hub/leak.cpp": PROTOCOL}, f"{LEAK}  # one\n{LEAK}  # two\n",
     [(f"{BASELINE}:2", "twice")]),
    ("a line that is no entry",
     {}, "src/state/hub/leak.cpp src/viewer/render/protocol.hpp  # why\n", [(f"{BASELINE}:1", "is not")]),
]


def build(root, files, baseline=None):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    if baseline is not None:
        build(root, {BASELINE: baseline})


def run_main(argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = check_boundaries.main(argv)
    return code, out.getvalue()


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, baseline, expected in LAYER_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                build(root, {**CLEAN, **files}, baseline)
                findings, _ = check_boundaries.check_layers(root)
                where = [line.split(": ")[0] for line in findings]
                self.assertEqual(where, [w for w, _ in expected], findings)
                for line, (_, says) in zip(findings, expected):
                    self.assertIn(says, line)

    def test_a_tree_without_groups_passes_and_says_so(self):
        with tempfile.TemporaryDirectory() as root:
            build(root, {"desktop/src/shell/shell.cpp": '#include "../renderer/r.hpp"\n',
                         "desktop/src/renderer/r.hpp": ""}, f"{LEAK}  # gone\n")
            findings, summary = check_boundaries.check_layers(root)
            self.assertEqual(findings, [])
            self.assertIn("no group folders", summary)
            self.assertEqual(run_main([root])[0], 0)

    def test_write_baseline_keeps_reasons_and_the_check_refuses_its_todo(self):
        with tempfile.TemporaryDirectory() as root:
            build(root, {**CLEAN, "desktop/src/state/hub/leak.cpp": PROTOCOL,
                         # the same include twice makes one baseline line
                         "desktop/src/base/text/up.hpp": '#include "app/main.cpp"\n' * 2},
                  f"{LEAK}  # kept reason\nsrc/state/hub/gone.cpp -> src/app/main.cpp  # gone\n")
            self.assertEqual(run_main(["--root", root, "--write-baseline"])[0], 0)
            with open(os.path.join(root, BASELINE), encoding="utf-8") as f:
                written = f.read()
            entries = [line for line in written.splitlines() if line and not line.startswith("#")]
            self.assertTrue(written.startswith("#"))
            self.assertEqual(entries, ["src/base/text/up.hpp -> src/app/main.cpp  # TODO: why",
                                       f"{LEAK}  # kept reason"])
            code, out = run_main([root])
            self.assertEqual(code, 1)
            self.assertIn("TODO", out)
            build(root, {BASELINE: written.replace("TODO: why", "waits for its port")})
            code, out = run_main([root])
            self.assertEqual(code, 0, out)

    def test_one_exit_code_for_both_checks(self):
        with tempfile.TemporaryDirectory() as root:
            build(root, CLEAN)
            self.assertEqual(run_main([root])[0], 0)
            build(root, {"desktop/src/state/hub/leak.cpp": PROTOCOL})
            code, out = run_main(["--root", root])
            self.assertEqual(code, 1)
            self.assertIn("desktop/src/state/hub/leak.cpp:1:", out)
        code, out = run_main([LEAKY])  # only the engine check finds something there
        self.assertEqual(code, 1)
        self.assertIn("engine/beta/src/reaches.cpp:3", out)
        self.assertIn("check_boundaries: no desktop file includes a higher group", out)


if __name__ == "__main__":
    unittest.main()
