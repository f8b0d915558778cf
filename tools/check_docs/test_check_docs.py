"""The docs check finds a folder without its line and a line whose folder is gone, in a small
tree it builds, and passes the same tree once both are mended. The desktop's part of the tree
has its groups: a map naming each group, and a README per group listing that group's modules."""
import os
import shutil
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

# One group named in backticks, the other by a link only: both count as named.
DESKTOP_MAP = """# d

The entry is `src/app/main.cpp`.

1. [`src/system/`](src/system/README.md): the shell and the GPU layer.
2. [the top](src/app/README.md): start-up and the licence.
{extra}"""

SYSTEM_README = """# system/

| module | what | includes |
|---|---|---|
| `shell/` | the shell | `system/shell/shell.hpp` |
| `gpu/` (library `quovix_gpu`) | the GPU layer | |
{extra}"""

APP_README = """# app/

| module | what | includes |
|---|---|---|
| `startup/startup`, `eula/` | start-up and the licence | `app/eula/eula.hpp` |
"""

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
    def tree(self, system_extra="", web_extra="", map_extra=""):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(root))
        write(os.path.join(root, "README.md"), ROOT_README)
        write(os.path.join(root, "desktop/README.md"), DESKTOP_MAP.format(extra=map_extra))
        write(os.path.join(root, "desktop/src/system/README.md"),
              SYSTEM_README.format(extra=system_extra))
        write(os.path.join(root, "desktop/src/app/README.md"), APP_README)
        write(os.path.join(root, "web/README.md"), WEB_README.format(extra=web_extra))
        for f in ("engine/core/a.cpp", "desktop/src/system/shell/shell.hpp",
                  "desktop/src/system/gpu/gpu.hpp", "desktop/src/system/gpu/vulkan/vk.cpp",
                  "desktop/src/app/main.cpp", "desktop/src/app/startup/startup.cpp",
                  "desktop/src/app/eula/eula.hpp", "desktop/shaders/a.vert",
                  "web/src/shell/boot.ts", "web/src/shell/tools/state.ts",
                  "web/src/viewer/math/mat4.ts"):
            write(os.path.join(root, f), "")
        return root

    def mended(self, **extra):
        return self.tree(system_extra="| `gpu/vulkan/` | the back end | |\n",
                         web_extra="- `src/viewer/`: v; `src/viewer/math/`: m.\n", **extra)

    def test_finds_folders_without_a_line_and_lines_without_a_folder(self):
        root = self.tree(system_extra="| `native_gone/` | removed | |\n",
                         web_extra="- `src/panels/gone/`: removed.\n")
        self.assertEqual(sorted(check_docs.check(root)), [
            "desktop/src/system/README.md: native_gone/ names nothing that exists",
            "desktop/src/system/README.md: the folder gpu/vulkan/ has no line",
            "web/README.md: panels/gone/ names nothing that exists",
            "web/README.md: the folder viewer/ has no line",
            "web/README.md: the folder viewer/math/ has no line",
        ])

    def test_a_mended_tree_passes(self):
        self.assertEqual(check_docs.check(self.mended()), [])

    def test_the_map_names_every_group_and_each_group_has_its_readme(self):
        glb = "desktop/src/models/native_glb/glb.hpp"
        models_readme = ("desktop/src/models/README.md",
                         "| module | what | includes |\n|---|---|---|\n| `native_glb/` | glTF | |\n")
        cases = [
            # (what is wrong, map lines, files added, findings)
            ("a group the map does not name", "", [(glb, ""), models_readme],
             ["desktop/README.md: the group src/models/ is not named"]),
            ("a group without its README", "- `src/models/`: opening files.\n", [(glb, "")],
             ["desktop/src/models/README.md: the group models/ has no README"]),
            ("a map naming a folder that is gone", "- `src/lib/ipc/`: the IPC layer.\n", [],
             ["desktop/README.md: src/lib/ipc/ names nothing that exists"]),
            ("a map linking a README that is gone", "- [models](src/models/README.md)\n", [],
             ["desktop/README.md: src/models/README.md names nothing that exists"]),
        ]
        for what, map_extra, files, findings in cases:
            with self.subTest(what):
                root = self.mended(map_extra=map_extra)
                for path, text in files:
                    write(os.path.join(root, path), text)
                self.assertEqual(sorted(check_docs.check(root)), findings)

    def test_a_group_row_names_its_module_from_the_group_folder(self):
        # Spelled from desktop/src, as the other cells are, the first cell names nothing.
        root = self.tree(system_extra="| `system/gpu/vulkan/` | the back end | |\n",
                         web_extra="- `src/viewer/`: v; `src/viewer/math/`: m.\n")
        self.assertEqual(sorted(check_docs.check(root)), [
            "desktop/src/system/README.md: system/gpu/vulkan/ names nothing that exists",
            "desktop/src/system/README.md: the folder gpu/vulkan/ has no line",
        ])

    def test_the_root_readme_names_every_top_folder_and_engine_library(self):
        root = self.mended()
        write(os.path.join(root, "engine/geometry/b.cpp"), "")
        write(os.path.join(root, "scripts/run.sh"), "")
        self.assertEqual(sorted(check_docs.check(root)), [
            "README.md: the folder engine/geometry/ has no line",
            "README.md: the folder scripts/ has no line",
        ])


if __name__ == "__main__":
    unittest.main()
