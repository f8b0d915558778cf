// The IFCX stacks that the page's composer is checked on too (web/tests/fixtures/ifcx/
// stacks.json, read as its "about" says), composed here by the desktop's composer from layer
// files written to a fresh folder. A case's "native" member replaces what the desktop composer
// gives differently; a case marked "pageOnly" is the page's alone and is skipped.
#include "models/native_ifcx/native_ifcx.hpp"

#include "../support/ifcx_support.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quovix::native_ifcx {
namespace {

using panel_state::IfcxLayer;

Json stacks_table() {
    const auto path = std::filesystem::path(tessik::test::paths::source_dir) /
                      "web/tests/fixtures/ifcx/stacks.json";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return Json::parse(in, nullptr, false);
}

// The case with the desktop's own expectations in place of the shared ones.
Json native_view(const Json& c) {
    Json out = c;
    out.erase("page");
    out.erase("native");
    if (auto native = c.find("native"); native != c.end())
        for (const auto& [key, value] : native->items()) out[key] = value;
    return out;
}

// The case's layers as files, repeated layers under numbered names as the page names them;
// one layer opens as a single file, several as a stack over the first.
std::expected<DocumentPtr, std::string> compose_case(const Json& c,
                                                     const ifcx_test::Folder& folder) {
    std::vector<IfcxLayer> layers;
    for (const auto& layer : c["layers"]) {
        const auto name = layer["name"].get<std::string>();
        const int repeat = layer.value("repeat", 0);
        const std::string text = layer["file"].dump();
        for (int i = 0; i < std::max(repeat, 1); ++i) {
            const std::string file = repeat ? std::to_string(i) + "-" + name : name;
            const auto id = std::to_string(layers.size());
            layers.push_back(
                IfcxLayer{id, folder.write(file, text), file, layer.value("enabled", true)});
        }
    }
    if (layers.size() == 1) return open(layers.front().path);
    return open_layers(layers.front().path, layers);
}

const Entity* by_path(const Document& d, const std::string& path) {
    for (const auto& e : d.metadata.entities)
        if (e.path == path) return &e;
    return nullptr;
}

class IfcxStacks : public ::testing::Test {
protected:
    void SetUp() override { testing::reset(); }
    void TearDown() override { testing::reset(); }
};

// One case; a failed assertion ends this case only.
void check_case(const Json& c) {
    ifcx_test::Folder folder;
    auto composed = compose_case(c, folder);
    if (c.contains("error")) {
        ASSERT_FALSE(composed);
        EXPECT_EQ(composed.error(), c["error"].get<std::string>());
        return;
    }
    ASSERT_TRUE(composed) << composed.error();
    const Document& document = **composed;

    if (c.contains("elements")) {
        Json elements = Json::array();
        for (const auto& e : document.metadata.entities)
            elements.push_back({{"path", e.path}, {"type", e.type}});
        EXPECT_EQ(elements, c["elements"]) << elements.dump();
    }
    const Json attributes = c.value("attributes", Json::object());
    for (const auto& [path, values] : attributes.items()) {
        auto node = document.nodes.find(path);
        ASSERT_NE(node, document.nodes.end()) << path;
        // The front end reads an element's attributes from the metadata reply, so its copy
        // must say the same as the composed node.
        const Entity* entity = by_path(document, path);
        ASSERT_NE(entity, nullptr) << path;
        for (const auto& [key, value] : values.items()) {
            auto found = node->second.attributes.find(key);
            auto listed = entity->attributes.find(key);
            if (value.is_null()) {
                EXPECT_EQ(found, node->second.attributes.end()) << path << " " << key;
                EXPECT_EQ(listed, entity->attributes.end()) << path << " " << key;
            } else {
                ASSERT_NE(found, node->second.attributes.end()) << path << " " << key;
                EXPECT_EQ(*found->second, value) << path << " " << key;
                ASSERT_NE(listed, entity->attributes.end()) << path << " " << key;
                EXPECT_EQ(listed->second, value) << path << " " << key;
            }
        }
    }
    // An element is typed by the type entity it inherits from.
    const Json type_of = c.value("typeOf", Json::object());
    for (const auto& [path, type_path] : type_of.items()) {
        const auto target = type_path.get<std::string>();
        auto node = document.nodes.find(path);
        ASSERT_NE(node, document.nodes.end()) << path;
        bool inherits = false;
        for (const auto& [name, inherited] : node->second.inherits)
            inherits = inherits || inherited == target;
        EXPECT_TRUE(inherits) << path << " does not inherit " << target;
        const Entity* element = by_path(document, path);
        const Entity* type = by_path(document, target);
        ASSERT_NE(element, nullptr) << path;
        ASSERT_NE(type, nullptr) << target;
        EXPECT_TRUE(type->type.ends_with("Type")) << type->type;
        EXPECT_FALSE(element->type.ends_with("Type")) << element->type;
    }
}

TEST_F(IfcxStacks, TheDesktopComposerFollowsTheSharedStacks) {
    const Json table = stacks_table();
    ASSERT_FALSE(table.is_discarded());
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& shared : table["cases"]) {
        SCOPED_TRACE(shared["name"].get<std::string>());
        if (shared.value("pageOnly", false)) continue;
        // Each case starts from empty caches and identities, as a freshly started program.
        testing::reset();
        check_case(native_view(shared));
    }
}

} // namespace
} // namespace quovix::native_ifcx
