// Prism frames built from rings, shared by the prism cut tests.
#pragma once

#include <algorithm>
#include <vector>

#include "tessik/geometry/router/voids/prism_cut/frame.hpp"
#include "tessik/geometry/router/voids/prism_cut/profile.hpp"

namespace tessik::test {

using geometry::Vec2d;
using geometry::Vec3d;
using geometry::router::voids::prism_cut::PrismFrame;
using geometry::router::voids::prism_cut::Ring;

// A prism of one slab per ring, its rings made counter-clockwise and measured.
inline PrismFrame frame_of(std::vector<Ring> rings, std::vector<double> levels, Vec3d u = {1, 0, 0},
                           Vec3d v = {0, 1, 0}, Vec3d w = {0, 0, 1}) {
    using namespace geometry::router::voids::prism_cut;
    PrismFrame f;
    f.u_axis = u;
    f.v_axis = v;
    f.w_axis = w;
    f.levels = std::move(levels);
    f.uv_min = {1e300, 1e300};
    f.uv_max = {-1e300, -1e300};
    for (Ring& r : rings) {
        f.areas.push_back(ccw_area(r).value_or(0.0));
        f.interiors.push_back(ring_interior(r).value_or(Vec2d{}));
        for (const Vec2d& q : r) {
            f.uv_min = {std::min(f.uv_min.x, q.x), std::min(f.uv_min.y, q.y)};
            f.uv_max = {std::max(f.uv_max.x, q.x), std::max(f.uv_max.y, q.y)};
        }
    }
    f.rings = std::move(rings);
    return f;
}

} // namespace tessik::test
