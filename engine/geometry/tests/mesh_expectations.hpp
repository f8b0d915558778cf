// Expectations shared by the tests of operations that derive a new mesh from an input.
#pragma once

#include "mesh_check/volume.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace tessik::test {

// A derived mesh keeps the input's frame (origin, placement, object bounds, relative-to-centre
// flag) and starts the rest afresh: no instance block, no plane tags, not welded.
inline void expect_derived_frame(const geometry::Mesh& result, const geometry::Mesh& source) {
    EXPECT_EQ(result.origin, source.origin);
    EXPECT_EQ(result.placement, source.placement);
    EXPECT_EQ(result.object_bounds, source.object_bounds);
    EXPECT_EQ(result.in_rtc_frame, source.in_rtc_frame);
    EXPECT_EQ(result.welded, 0);
    EXPECT_FALSE(result.instance.has_value());
    EXPECT_FALSE(result.plane_tags.has_value());
}

// A mesh whose every frame and flag field differs from a new mesh's, to show what a derived mesh
// keeps and drops.
inline void give_every_field(geometry::Mesh& m) {
    m.origin = {1, 2, 3};
    m.placement = geometry::math::RowMajorMatrix4::identity();
    m.placement->at(0, 3) = 4;
    m.object_bounds = std::array<float, 6>{0, 0, 0, 1, 1, 1};
    m.in_rtc_frame = 1;
    m.welded = 1;
    m.instance = geometry::InstanceBinding{};
    m.plane_tags = std::vector<std::array<double, 4>>{{0, 0, 1, 0}};
}

// No position or normal of the mesh is NaN or infinite.
// Positions, normals, indices and origin equal bit for bit.
inline bool same_bytes(const geometry::Mesh& a, const geometry::Mesh& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    return same(a.positions, b.positions) && same(a.normals, b.normals) &&
           same(a.indices, b.indices) && std::memcmp(&a.origin, &b.origin, sizeof a.origin) == 0;
}

inline void expect_finite(const geometry::Mesh& m, const std::string& what = {}) {
    for (float v : m.positions) ASSERT_TRUE(std::isfinite(v)) << what;
    for (float v : m.normals) ASSERT_TRUE(std::isfinite(v)) << what;
}

// Closed on the 1e-4 cell (degenerate triangles allowed) with a positive volume: the triangles
// face outward.
inline void expect_closed_outward(const geometry::Mesh& m, const std::string& what = {}) {
    expect_finite(m, what);
    const auto verdict = geometry::mesh_check::ClosureVerdict::for_mesh(m);
    EXPECT_TRUE(verdict.has_edges) << what;
    EXPECT_TRUE(verdict.unbalanced.empty())
        << what << ": " << verdict.unbalanced.size() << " unbalanced edges";
    EXPECT_GT(geometry::mesh_check::volume::signed_volume(m), 0.0) << what;
}

} // namespace tessik::test
