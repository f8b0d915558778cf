// The segments the renderer makes of each kind of markup shape, against a golden file the front
// end reads too: a saved view recognises these lines as a shape's outline and leaves them out
// when it brings the shape back, so the two sides must tessellate alike.
#include "viewer/native_markup/markup.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quovix::native_markup {
namespace {

nlohmann::json golden() {
    const std::filesystem::path path = std::filesystem::path(tessik::test::paths::source_dir) /
                                       "desktop/tests/golden/markup_native_segments.json";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

TEST(NativeMarkupLines, EveryKindTessellatesAsTheGoldenFileSays) {
    const nlohmann::json file = golden();
    const auto doc = Document::from_json(file.at("document"));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->items.size(), file.at("segments").size());
    for (const Item& item : doc->items) {
        SCOPED_TRACE(item.id);
        const nlohmann::json& want = file.at("segments").at(item.id);
        const std::vector<Segment> got = item.segments();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(got[i].first[c], want[i][0][c].get<float>(), 1e-5f) << "segment " << i;
                EXPECT_NEAR(got[i].second[c], want[i][1][c].get<float>(), 1e-5f) << "segment " << i;
            }
    }
}

} // namespace
} // namespace quovix::native_markup
