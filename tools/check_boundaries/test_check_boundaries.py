"""The boundary check finds every kind of leak in a small tree, and nothing else."""
import os
import sys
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


if __name__ == "__main__":
    unittest.main()
