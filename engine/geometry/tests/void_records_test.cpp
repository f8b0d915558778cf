// Cutters move with the frame they are cut in; frames and directions do not.
#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"
#include "router/voids/probe.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

// Pins the number of each cutter kind, so a change that renumbers the kinds fails here.
TEST(VoidRecords, CutterTagsInDeclarationOrder) {
    EXPECT_EQ(CutterKind{BoxCutter{}}.tag(), 0u);
    EXPECT_EQ(CutterKind{FramedCutter{}}.tag(), 1u);
    EXPECT_EQ(CutterKind{MeshCutter{}}.tag(), 2u);
}

TEST(VoidRecords, TranslatedMovesCornersAndMeshesOnly) {
    const Vec3 o{10, 20, 30};
    const std::optional<Vec3> up = Vec3{0, 0, 1};
    Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    cube.origin = {10, 20, 30};
    cube.welded = 1;
    // Twelve blank tags, set only so that their loss in the move shows below.
    cube.plane_tags = std::vector<std::array<double, 4>>(12);
    const OpeningFrame frame{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, true};

    // The offset is subtracted from both corners, 11 - 10 = 1 and 12 - 10 = 2, while the direction
    // stays as it was.
    const auto box = CutterKind{BoxCutter{{11, 21, 31}, {12, 22, 32}, up}}.translated(o);
    EXPECT_EQ(std::get<BoxCutter>(box.value), (BoxCutter{{1, 1, 1}, {2, 2, 2}, up}));

    // The mesh's own origin goes into the move: position + origin - offset leaves the positions
    // unchanged, since origin and offset are equal here, and the origin ends at zero.
    const auto framed = CutterKind{FramedCutter{frame, cube}}.translated(o);
    const auto& f = std::get<FramedCutter>(framed.value);
    EXPECT_EQ(f.frame, frame);
    EXPECT_EQ(f.mesh.positions, cube.positions);
    EXPECT_EQ(f.mesh.origin, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(f.mesh.welded, 1);
    EXPECT_FALSE(f.mesh.plane_tags.has_value());

    // With a zero offset the corners stay put, and the mesh's top is its local 1 plus its origin's
    // 30.
    const auto mesh =
        CutterKind{MeshCutter{cube, {10, 20, 30}, {11, 21, 31}, std::nullopt}}.translated(
            {0, 0, 0});
    const auto& m = std::get<MeshCutter>(mesh.value);
    EXPECT_EQ(m.min, (Vec3{10, 20, 30}));
    EXPECT_FLOAT_EQ(m.mesh.bounds().second[2], 31.0f);
    EXPECT_FALSE(m.direction.has_value());
}

} // namespace

namespace {

TEST(VoidRecords, OpeningProbeSourceDefaultsToNoItemsAndTheIdentity) {
    using tessik::geometry::router::voids::probe::OpeningProbeSource;
    const OpeningProbeSource source;
    EXPECT_TRUE(source.items.empty());
    EXPECT_EQ(source.placement.e, tessik::geometry::placement::Matrix::identity().e);
    // Members in order: items, then placement.
    const auto& [items, placement] = source;
    // The two members differ in type, so swapping them would stop these comparisons from
    // compiling.
    EXPECT_EQ(&items, &source.items);
    EXPECT_EQ(&placement, &source.placement);
}

} // namespace
