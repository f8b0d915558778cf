// The GLB export's error texts.
#include <gtest/gtest.h>

#include "tessik/export/error.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::error;

TEST(ExportError, DisplayTexts) {
    struct Case {
        ExportError error;
        std::string text;
    };
    // The inner braces build the specific error, the outer ones the ExportError around it.
    // 5000000000 is more than 32 bits can hold, so the size must be carried and printed in 64
    // bits. An empty detail still leaves the colon and blank.
    const Case cases[] = {
        {{NoRenderGeometry{}},
         "NO_RENDER_GEOMETRY: export produced no render geometry (empty model or all meshes "
         "filtered out)"},
        {{TooLarge{5000000000ull}},
         "TOO_LARGE: projected GLB is 5000000000 bytes, over the glTF 32-bit (4 GiB) limit; "
         "export as a multi-buffer glTF instead"},
        {{SerializationFailed{"the glTF document", "bad float"}},
         "SERIALIZATION_FAILED: failed to serialize the glTF document: bad float"},
        {{MalformedMeshInput{"3 meshes, 2 transforms"}},
         "MALFORMED_MESH_INPUT: from-meshes inputs are inconsistent: 3 meshes, 2 transforms"},
        {{UnsupportedOption{"quantize", "the float layout"}},
         "UNSUPPORTED_OPTION: `quantize` is not supported with the float layout"},
        {{IncompleteAppearance{""}}, "INCOMPLETE_APPEARANCE: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        // Ties code() to display(): the text must open with the code, so callers can match on
        // either.
        EXPECT_TRUE(c.text.starts_with(std::string(c.error.code()) + ": "));
    }
}

} // namespace
