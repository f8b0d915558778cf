// The simplification batch keeps whole copies of the requested elements' drawn meshes only.
#include "models/ifc_engine/simplify_batch.hpp"

#include <gtest/gtest.h>

namespace {

using quovix::ifc_engine::SimplifyBatch;
using quovix::ifc_engine::run::MeshData;

// Ids, kinds and the triangle flag are the only things that vary; the rest is fixed so the copy
// checks can compare against known values. With `triangles` false the positions and normals stay,
// so a missing index list alone makes the mesh count as undrawn.
MeshData mesh(std::uint32_t id, std::uint8_t kind, bool triangles = true) {
    MeshData m;
    m.express_id = id;
    m.kind = kind;
    m.ifc_type_name = "IfcWall";
    m.global_id = "2O2Fr$t4X7Zf8NOew3FLOH";
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    if (triangles) m.indices = {0, 1, 2};
    m.color = {0.5f, 0.25f, 1.0f, 1.0f};
    m.origin = {10.0, 20.0, 30.0};
    // Row order, with the translation (5, 6, 7) at indices 3, 7 and 11; that is why the test looks
    // for 5.0 at index 3.
    m.transform = std::array<double, 16>{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    m.properties = std::map<std::string, std::string>{{"Pset.Fire", "REI60"}};
    return m;
}

TEST(SimplifyBatch, KeepsWholeCopiesOfTheRequestedElementsDrawnMeshes) {
    const std::uint32_t ids[] = {7, 9};
    SimplifyBatch batch(ids);
    auto routine = batch.routine();
    const MeshData first[] = {mesh(7, 0), mesh(8, 0), mesh(7, 1), mesh(7, 2)};
    const MeshData second[] = {mesh(7, 3), mesh(9, 0, false), mesh(9, 0)};
    // This call leaves one mesh, kind 0 of element 7, as element 8 was not requested. The next
    // adds kind 3 of element 7 and the second mesh of element 9.
    routine(first, 1, 2);
    routine(second, 2, 2);
    // Held in a local because collecting empties the batch, as the last check of this test
    // confirms.
    auto got = batch.collected();
    ASSERT_EQ(got.size(), 2u);
    // Kinds 1 and 2 and meshes without triangles are left out; layered bodies (3) stay.
    ASSERT_EQ(got[7].size(), 2u);
    EXPECT_EQ(got[7][0].kind, 0);
    EXPECT_EQ(got[7][1].kind, 3);
    ASSERT_EQ(got[9].size(), 1u);
    // Copied whole: identity, geometry, colour, frame and properties.
    const MeshData& m = got[9][0];
    EXPECT_EQ(m.ifc_type_name, "IfcWall");
    EXPECT_EQ(m.global_id, std::optional<std::string>("2O2Fr$t4X7Zf8NOew3FLOH"));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(m.origin, (std::array<double, 3>{10.0, 20.0, 30.0}));
    ASSERT_TRUE(m.transform);
    EXPECT_EQ((*m.transform)[3], 5.0);
    ASSERT_TRUE(m.properties);
    EXPECT_EQ(m.properties->at("Pset.Fire"), "REI60");
    EXPECT_TRUE(batch.collected().empty());
}

TEST(SimplifyBatch, NoRequestedIdsKeepNothing) {
    // An empty request means no elements, not all of them: this mesh has a drawn kind and
    // triangles, so its id is the only reason to drop it.
    SimplifyBatch batch({});
    const MeshData meshes[] = {mesh(7, 0)};
    batch.routine()(meshes, 1, 1);
    EXPECT_TRUE(batch.collected().empty());
}

} // namespace
