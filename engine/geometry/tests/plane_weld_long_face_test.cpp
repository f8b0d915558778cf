// A rotated wall 47 m long minus an opening through its whole thickness, both in f32 (taken from
// a real model): the opening's corners lie a few millimetres off the wall's long faces. Each long
// face is two long triangles, and for some corners the exact weld target of the nearer triangle
// lies too far from the corner's foot; those corners must weld onto the face all the same, or
// the opening's sides tilt against the wall and the cut comes back open.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include "clipping_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using kernel::ExactRational;
using kernel::Soup;
using tessik::test::exact_volume6;

Mesh mesh_of(const std::array<std::array<float, 3>, 8>& corners,
             const std::array<std::uint32_t, 36>& indices) {
    Mesh m;
    for (const auto& c : corners) m.add_vertex({c[0], c[1], c[2]}, {0, 0, 1});
    m.indices.assign(indices.begin(), indices.end());
    return m;
}

Mesh wall() {
    return mesh_of({{{97934.125f, 87167.6797f, 8730},
                     {97934.125f, 87167.6797f, 26550},
                     {98007.9766f, 86925.6953f, 8730},
                     {98007.9766f, 86925.6953f, 26550},
                     {144686.984f, 101437.672f, 8730},
                     {144686.984f, 101437.672f, 26550},
                     {144760.844f, 101195.695f, 8730},
                     {144760.844f, 101195.695f, 26550}}},
                   {4, 2, 0, 2, 4, 6, 5, 1, 3, 3, 7, 5, 2, 6, 7, 2, 7, 3,
                    6, 4, 5, 6, 5, 7, 4, 0, 1, 4, 1, 5, 0, 2, 3, 0, 3, 1});
}

Mesh opening() {
    return mesh_of({{{133257.516f, 97949.1484f, 21520},
                     {133257.516f, 97949.1484f, 26520},
                     {133331.375f, 97707.1719f, 21520},
                     {133331.375f, 97707.1719f, 26520},
                     {134357.422f, 98284.8672f, 21520},
                     {134357.422f, 98284.8672f, 26520},
                     {134431.281f, 98042.8906f, 21520},
                     {134431.281f, 98042.8906f, 26520}}},
                   {3, 6, 7, 6, 3, 2, 1, 5, 4, 4, 0, 1, 6, 2, 0, 6, 0, 4,
                    2, 3, 1, 2, 1, 0, 3, 7, 5, 3, 5, 1, 7, 6, 4, 7, 4, 5});
}

bool strictly_closed(const Soup& s) {
    return exact_topology::strict_closed(std::span<const exact_topology::Triangle>(s));
}

class PlaneWeldLongFace : public ::testing::Test {
protected:
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
};

// The welded cut and the welded common part are closed and together hold the wall's volume.
TEST_F(PlaneWeldLongFace, ThroughOpeningCutsClosed) {
    namespace bridge = kernel::mesh_bridge;
    const Soup host = bridge::orient_outward(bridge::mesh_to_tris(wall()));
    Soup cutter = bridge::mesh_to_tris(opening());
    kernel::budget::begin();
    kernel::plane_weld::promote_subtract_cutter_onto_host_faces(cutter, host);
    cutter = bridge::orient_outward(std::move(cutter));
    ASSERT_TRUE(strictly_closed(cutter));
    const Soup cutters[] = {cutter};
    const auto cut =
        kernel::arrangement::boolean::difference_all_lenient_with_conformity(host, cutters);
    ASSERT_FALSE(cut.refused);
    EXPECT_TRUE(cut.changed);
    EXPECT_TRUE(strictly_closed(cut.tris));
    kernel::budget::begin();
    const auto common = kernel::arrangement::boolean::boolean_with_conformity(host, cutter, 2);
    ASSERT_FALSE(common.refused);
    EXPECT_TRUE(strictly_closed(common.tris));
    const ExactRational kept = exact_volume6(cut.tris), removed = exact_volume6(common.tris);
    EXPECT_GT(kernel::nearest_double(kept), 0.0);
    EXPECT_GT(kernel::nearest_double(removed), 0.0);
    // Exact up to the rounding of the cut's new vertices to f64: within 2^-40 of the whole, a
    // bound far below what a lost or doubled face would change.
    const ExactRational whole = exact_volume6(host);
    const ExactRational d = kept + removed - whole;
    EXPECT_EQ((whole * whole * ExactRational(0x1p-80) - d * d).sign(), kernel::Sign::Positive);

    // The mesh bridge hands the same cut back as a strictly closed mesh.
    kernel::budget::begin();
    const auto served = bridge::subtract_with_change(wall(), opening(), true);
    ASSERT_FALSE(served.refused);
    EXPECT_TRUE(served.changed);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(served.mesh));
}

} // namespace
