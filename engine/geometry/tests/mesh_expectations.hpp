// Expectations shared by the tests of operations that derive a new mesh from an input.
#pragma once

#include "tessik/geometry/mesh.hpp"

#include <gtest/gtest.h>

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

} // namespace tessik::test
