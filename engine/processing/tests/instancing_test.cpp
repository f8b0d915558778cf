// Output instancing after the geometry pass: placeholders become records relative to the first
// template of their key, orphans are baked flat from the run's source copies, and what can be
// neither is dropped; records and baked meshes come out in their stated orders.
#include <algorithm>

#include <gtest/gtest.h>

#include "instancing.hpp"
#include "tessik/geometry/mesh.hpp"

namespace {

using namespace tessik;
using namespace tessik::processing;
using namespace tessik::processing::instancing;
using geometry::u128;

std::array<double, 16> translation(double x, double y, double z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// A template mesh of `source` placed at x, with the given express id.
MeshData template_mesh(std::uint32_t source, std::uint32_t express_id, double x,
                       bool with_positions = true) {
    MeshData m;
    m.express_id = express_id;
    if (with_positions) {
        m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        m.indices = {0, 1, 2};
    }
    geometry::InstanceBinding block;
    block.source_id = source;
    block.placement.e = translation(x, 0, 0);
    block.template_ = 1;
    m.instance_block = block;
    return m;
}

RawInstanceOccurrence occurrence(std::uint32_t source, std::uint32_t express_id, double x) {
    RawInstanceOccurrence o;
    o.template_key = source;
    o.express_id = express_id;
    o.world = translation(x, 0, 0);
    o.ifc_type_name = "IfcWindow";
    o.color = {0.5f, 0.5f, 0.5f, 1.0f};
    return o;
}

// The registry holding a unit triangle for `source`.
std::shared_ptr<InstancingRegistry> registry_with(std::uint32_t source) {
    auto registry = std::make_shared<InstancingRegistry>();
    geometry::Mesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2};
    registry->sources[source] = std::make_shared<const geometry::Mesh>(std::move(mesh));
    return registry;
}

TEST(Instancing, NoOccurrencesLeaveTheMeshesAlone) {
    std::vector<MeshData> meshes{template_mesh(15, 1, 0)};
    InstancingRegistry registry;
    EXPECT_TRUE(finalize_instances({}, meshes, registry, {0, 0, 0}).empty());
    EXPECT_EQ(meshes.size(), 1u);
}

TEST(Instancing, OccurrencesAreRelativeToTheFirstTemplateOfTheirKey) {
    std::vector<MeshData> meshes{template_mesh(15, 100, 2), template_mesh(15, 101, 7),
                                 template_mesh(16, 102, 0)};
    std::vector<RawInstanceOccurrence> raw{occurrence(16, 9, 3), occurrence(15, 9, 5),
                                           occurrence(15, 4, 12)};
    raw[1].geometry_item_flag = 1;
    raw[1].geometry_item = 77;
    InstancingRegistry registry;
    const auto records = finalize_instances(std::move(raw), meshes, registry, {0, 0, 0});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(meshes.size(), 3u);
    // By product, then key: #4, then #9's key 15 before its key 16.
    EXPECT_EQ(records[0].express_id, 4u);
    EXPECT_EQ(records[1].express_id, 9u);
    EXPECT_EQ(records[1].template_key, u128{15});
    EXPECT_EQ(records[2].template_key, u128{16});
    // Relative to the first template of key 15 (at x = 2), not the second.
    EXPECT_EQ(records[0].template_express_id, 100u);
    EXPECT_EQ(records[0].transform[3], 10.0f);
    EXPECT_EQ(records[1].transform[3], 3.0f);
    EXPECT_EQ(records[1].geometry_item, 77u);
    EXPECT_FALSE(records[0].geometry_item);
    EXPECT_EQ(records[2].transform[3], 3.0f);
    EXPECT_EQ(records[2].transform[0], 1.0f);
}

// Many occurrences of a few keys, scrambled: the records come out by product then key, and
// occurrences equal in both in the order they were given.
TEST(Instancing, ManyRecordsSortByProductThenKeyKeepingTies) {
    std::vector<MeshData> meshes{template_mesh(15, 100, 0), template_mesh(16, 101, 0),
                                 template_mesh(17, 102, 0)};
    std::vector<RawInstanceOccurrence> raw;
    for (std::uint32_t i = 0; i < 200; ++i)
        raw.push_back(occurrence(15 + (i * 31) % 3, 1 + (i * 7919) % 13, double(i)));
    std::vector<RawInstanceOccurrence> expected = raw;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        if (a.express_id != b.express_id) return a.express_id < b.express_id;
        return a.template_key < b.template_key;
    });
    InstancingRegistry registry;
    const auto records = finalize_instances(std::move(raw), meshes, registry, {0, 0, 0});
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].express_id, expected[k].express_id) << k;
        EXPECT_EQ(records[k].template_key, expected[k].template_key) << k;
        EXPECT_EQ(records[k].transform[3], float(expected[k].world[3])) << k;
        EXPECT_EQ(records[k].ifc_type_name, "IfcWindow") << k;
    }
}

TEST(Instancing, ALargeOffsetLeavesTheRelativeTransformFreeOfIt) {
    std::vector<MeshData> meshes{template_mesh(15, 100, 1e6)};
    std::vector<RawInstanceOccurrence> raw{occurrence(15, 4, 1e6 + 5)};
    InstancingRegistry registry;
    const auto records = finalize_instances(std::move(raw), meshes, registry, {1e6, 0, 0});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].transform[3], 5.0f);
}

TEST(Instancing, OrphansAreBakedFromTheRegistryOrDropped) {
    // Key 15's only template has no positions; key 16 has none and no registered source.
    std::vector<MeshData> meshes{template_mesh(15, 100, 0, false)};
    std::vector<RawInstanceOccurrence> raw{occurrence(15, 9, 3), occurrence(15, 4, 5),
                                           occurrence(16, 2, 1)};
    auto registry = registry_with(15);
    const auto records = finalize_instances(std::move(raw), meshes, *registry, {1, 0, 0});
    EXPECT_TRUE(records.empty());
    // Two baked meshes after the pass's own, by express id.
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes[1].express_id, 4u);
    EXPECT_EQ(meshes[2].express_id, 9u);
    const MeshData& baked = meshes[1];
    EXPECT_EQ(baked.ifc_type_name, "IfcWindow");
    EXPECT_FALSE(baked.instance_block);
    EXPECT_EQ(baked.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    // World x = 5 + vertex x, less the offset 1.
    EXPECT_EQ(baked.positions[0], 4.0f);
    EXPECT_EQ(baked.positions[3], 5.0f);
    EXPECT_EQ(baked.color[0], 0.5f);
}

TEST(Instancing, ASingularTemplateBakesItsWholeGroup) {
    std::vector<MeshData> meshes{template_mesh(15, 100, 0)};
    meshes[0].instance_block->placement.e[0] = 0.0;
    std::vector<RawInstanceOccurrence> raw{occurrence(15, 9, 3)};
    auto registry = registry_with(15);
    EXPECT_TRUE(finalize_instances(std::move(raw), meshes, *registry, {0, 0, 0}).empty());
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[1].express_id, 9u);
}

TEST(Instancing, GroupsKeepTheirOccurrencesInOrderByAscendingKey) {
    std::vector<RawInstanceOccurrence> raw{occurrence(20, 1, 0), occurrence(15, 2, 0),
                                           occurrence(20, 3, 0)};
    const auto groups = group_occurrences_by_rep(std::move(raw));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, u128{15});
    ASSERT_EQ(groups[1].second.size(), 2u);
    EXPECT_EQ(groups[1].second[0].express_id, 1u);
    EXPECT_EQ(groups[1].second[1].express_id, 3u);
}

} // namespace
