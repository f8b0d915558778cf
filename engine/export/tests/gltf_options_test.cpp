// The GLB export's options, element filter, Y-up turn and shared pipeline request.
#include <gtest/gtest.h>

#include <memory>

#include "gltf/request.hpp"
#include "tessik/export/gltf.hpp"

namespace {

using namespace tessik::exporter;

TEST(GltfOptions, DefaultsAndBuilders) {
    gltf::GltfOptions defaults;
    EXPECT_TRUE(defaults.write_extras);
    EXPECT_TRUE(defaults.lit);
    EXPECT_FALSE(defaults.emissive || defaults.quantize || defaults.textures ||
                 defaults.group_by_element || defaults.material_layers);
    // The same number comes back from a request built on default options at the end of these
    // tests, so changing it means changing both checks.
    EXPECT_EQ(defaults.quality, 2);
    EXPECT_EQ(defaults.retain_budget, 0u);
    EXPECT_FALSE(defaults.isolated.has_value());

    // An engaged but empty isolated list is a different state from nullopt: the filter below keeps
    // nothing for the first and applies no isolation for the second. The setter must therefore not
    // fold one into the other.
    gltf::GltfOptions options =
        gltf::GltfOptions{}.with_isolated(std::vector<std::uint32_t>{}).with_hidden({4, 5});
    ASSERT_TRUE(options.isolated.has_value());
    EXPECT_TRUE(options.isolated->empty());
    EXPECT_EQ(options.hidden, (std::vector<std::uint32_t>{4, 5}));
    // Each setter replaces what was there: nullopt disengages the list, and the empty braces clear
    // {4, 5} rather than adding to it.
    options = std::move(options).with_isolated(std::nullopt).with_hidden({});
    EXPECT_FALSE(options.isolated.has_value());
    EXPECT_TRUE(options.hidden.empty());
}

TEST(ElementFilter, HiddenIsolatedAndExcludedTypes) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> hidden;
        std::optional<std::vector<std::uint32_t>> isolated;
        std::vector<std::string> excluded;
        std::uint32_t id;
        const char* type;
        bool kept;
    };
    // An id has to pass each test on its own, so being isolated rescues neither a hidden id nor an
    // excluded type. Types compare as whole, case-sensitive strings.
    const Case cases[] = {
        {"no filter keeps", {}, std::nullopt, {}, 7, "IfcWall", true},
        {"hidden leaves out", {7}, std::nullopt, {}, 7, "IfcWall", false},
        {"another id hidden", {8}, std::nullopt, {}, 7, "IfcWall", true},
        {"empty isolated keeps nothing", {}, std::vector<std::uint32_t>{}, {}, 7, "IfcWall", false},
        {"isolated keeps its id", {}, std::vector<std::uint32_t>{7}, {}, 7, "IfcWall", true},
        {"isolated leaves others", {}, std::vector<std::uint32_t>{8}, {}, 7, "IfcWall", false},
        {"hidden beats isolated", {7}, std::vector<std::uint32_t>{7}, {}, 7, "IfcWall", false},
        {"excluded type", {}, std::nullopt, {"IfcSpace"}, 7, "IfcSpace", false},
        {"excluded type within isolation",
         {},
         std::vector<std::uint32_t>{7},
         {"IfcSpace"},
         7,
         "IfcSpace",
         false},
        {"case differs: not excluded", {}, std::nullopt, {"IFCSPACE"}, 7, "IfcSpace", true},
        {"prefix is not a match", {}, std::nullopt, {"IfcWall"}, 7, "IfcWallStandardCase", true},
    };
    for (const Case& c : cases) {
        const visibility::ElementFilter filter(c.hidden, c.isolated, c.excluded);
        EXPECT_EQ(filter.keeps(c.id, c.type), c.kept) << c.what;
    }
    gltf::GltfOptions options;
    options.excluded_types = {"IfcSpace"};
    options = std::move(options).with_hidden({3});
    // Id 3 falls to the hidden list carried over from the options. Id 4 is asked twice, so only
    // the type can explain its two answers.
    const auto filter = visibility::ElementFilter::from_options(options);
    EXPECT_FALSE(filter.keeps(3, "IfcWall"));
    EXPECT_FALSE(filter.keeps(4, "IfcSpace"));
    EXPECT_TRUE(filter.keeps(4, "IfcWall"));
}

TEST(YUpFrame, TurnsPositionsNormalsAndOrigin) {
    frame::YUpScratch scratch;
    // Each triple (x, y, z) becomes (x, z, -y), so (-4, 5, -6) gives (-4, -6, -5). The eight
    // floats hold two whole triples, and the last two are dropped.
    const std::vector<float> positions = {1, 2, 3, -4, 5, -6, 9, 9}; // a partial triple at the end
    const std::vector<float> normals = {0, 0, 1, 0, 1, 0};
    // The turn is a proper rotation, not a mirror, so triangle winding holds and the indices pass
    // through in their order.
    const std::vector<std::uint32_t> indices = {0, 1, 1};
    frame::to_yup_into(scratch, positions, normals, indices, {10.0, 20.0, 30.0});
    EXPECT_EQ(scratch.positions, (std::vector<float>{1, 3, -2, -4, -6, -5}));
    // Negating a zero y yields -0.0, which compares equal to 0, so the expected values can be
    // written plainly.
    EXPECT_EQ(scratch.normals, (std::vector<float>{0, 1, 0, 0, 0, -1}));
    EXPECT_EQ(scratch.indices, indices);
    EXPECT_EQ(scratch.origin, (std::array<double, 3>{10.0, 30.0, -20.0}));

    // A second, smaller mesh replaces the first and keeps the grown storage.
    const float* before = scratch.positions.data();
    const std::vector<float> one = {7, 8, 9};
    frame::to_yup_into(scratch, one, one, {}, {0, 0, 0});
    EXPECT_EQ(scratch.positions, (std::vector<float>{7, 9, -8}));
    // Three floats fit in the room already grown for six, so the data pointer stays put. Assigning
    // a freshly built vector to the scratch would change it.
    EXPECT_EQ(scratch.positions.data(), before);
    EXPECT_TRUE(scratch.indices.empty());
}

TEST(GlbRequest, BothPassesAskTheSame) {
    gltf::GltfOptions options;
    // Differs from the default of 2, so a request that ignored the options would be noticed.
    options.quality = 1;
    options.material_layers = true;
    auto index = std::make_shared<const tessik::core::EntityIndexMap>();
    const auto request = gltf::glb_request(options, index);
    // Shared pointers compare by address: the request must hold this very map, not an equal copy.
    EXPECT_EQ(request.index, index);
    EXPECT_EQ(request.id_filter, nullptr);
    EXPECT_EQ(request.cancel, nullptr);
    EXPECT_EQ(request.first_batch_size, 50u);
    EXPECT_EQ(request.batch_size, 50u);
    EXPECT_EQ(request.tessellation_quality, 1);
    EXPECT_TRUE(request.material_layers);
    EXPECT_FALSE(request.keep_meshes);
    EXPECT_FALSE(request.instancing);
    EXPECT_EQ(gltf::glb_request(gltf::GltfOptions{}, index).tessellation_quality, 2);
}

} // namespace
