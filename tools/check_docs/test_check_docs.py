"""The docs check finds a folder without its line and a line whose folder is gone, in a small
tree it builds, and passes the same tree once both are mended."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_docs  # noqa: E402

ROOT_README = """# p

| folder | what |
|---|---|
| `engine/core/` | the core |
| `desktop/` | the program |
| `web/` | the page |
"""

DESKTOP_README = """# d

| module | what | includes |
|---|---|---|
| `shell/` | the shell | `shell/shell.hpp` |
| `lib/startup`, `lib/eula` | start-up and the licence | |
| `gpu/` (library `quovix_gpu`) | the GPU layer | |
| `shaders/` (beside `src/`) | the scene program | |
{extra}"""

WEB_README = """# w

Layout:

- `src/shell/`: boot; `src/shell/tools/state.ts`: the tools.
{extra}
## Next
- `src/gone/`: outside the Layout list, so not read.
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class DocsCheck(unittest.TestCase):
    def tree(self, desktop_extra="", web_extra=""):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        write(os.path.join(root, "README.md"), ROOT_README)
        write(os.path.join(root, "desktop/README.md"), DESKTOP_README.format(extra=desktop_extra))
        write(os.path.join(root, "web/README.md"), WEB_README.format(extra=web_extra))
        for f in ("engine/core/a.cpp", "desktop/src/shell/shell.hpp", "desktop/src/lib/startup.cpp",
                  "desktop/src/lib/eula.hpp", "desktop/src/gpu/gpu.hpp",
                  "desktop/src/gpu/vulkan/vk.cpp", "desktop/shaders/a.vert",
                  "web/src/shell/boot.ts", "web/src/shell/tools/state.ts",
                  "web/src/viewer/math/mat4.ts"):
            write(os.path.join(root, f), "")
        return root

    def test_finds_folders_without_a_line_and_lines_without_a_folder(self):
        root = self.tree(desktop_extra="| `native_gone/` | removed | |\n",
                         web_extra="- `src/panels/gone/`: removed.\n")
        self.assertEqual(sorted(check_docs.check(root)), [
            "desktop/README.md: native_gone/ names nothing that exists",
            "desktop/README.md: the folder gpu/vulkan/ has no line",
            "web/README.md: panels/gone/ names nothing that exists",
            "web/README.md: the folder viewer/ has no line",
            "web/README.md: the folder viewer/math/ has no line",
        ])

    def test_a_mended_tree_passes(self):
        root = self.tree(desktop_extra="| `gpu/vulkan/` | the back end | |\n",
                         web_extra="- `src/viewer/`: the viewer; `src/viewer/math/`: matrices.\n")
        self.assertEqual(check_docs.check(root), [])

    def test_the_root_readme_names_every_top_folder_and_engine_library(self):
        root = self.tree(desktop_extra="| `gpu/vulkan/` | the back end | |\n",
                         web_extra="- `src/viewer/`: v; `src/viewer/math/`: m.\n")
        write(os.path.join(root, "engine/geometry/b.cpp"), "")
        write(os.path.join(root, "scripts/run.sh"), "")
        self.assertEqual(sorted(check_docs.check(root)), [
            "README.md: the folder engine/geometry/ has no line",
            "README.md: the folder scripts/ has no line",
        ])


if __name__ == "__main__":
    unittest.main()
