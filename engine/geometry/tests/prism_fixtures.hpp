// Prism frames built from rings, shared by the prism cut tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/exact_number.hpp"
#include "tessik/geometry/mesh.hpp"

#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/prism_cut/profile.hpp"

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

// A regular polygon whose corners are f32 values, so that cut points landing on them keep them
// exactly when the result is narrowed to f32.
inline Ring polygon(int sides, double radius, Vec2d centre = {}) {
    Ring r;
    for (int i = 0; i < sides; ++i) {
        const double a = 2.0 * std::numbers::pi * i / sides;
        r.push_back({double(float(centre.x + radius * std::cos(a))),
                     double(float(centre.y + radius * std::sin(a)))});
    }
    return r;
}

// Six times the exact signed volume of the mesh's stored positions about the origin.
inline geometry::kernel::ExactRational volume6(const geometry::Mesh& m) {
    using geometry::kernel::ExactRational;
    const auto at = [&](std::uint32_t i, int k) {
        return ExactRational(double(m.positions[3 * i + k]));
    };
    ExactRational sum;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        sum += at(a, 0) * (at(b, 1) * at(c, 2) - at(b, 2) * at(c, 1)) -
               at(a, 1) * (at(b, 0) * at(c, 2) - at(b, 2) * at(c, 0)) +
               at(a, 2) * (at(b, 0) * at(c, 1) - at(b, 1) * at(c, 0));
    }
    return sum;
}

// Twice the exact area of a ring (positive when counter-clockwise).
inline geometry::kernel::ExactRational area2(const Ring& r) {
    using geometry::kernel::ExactRational;
    ExactRational sum;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Vec2d& p = r[i];
        const Vec2d& q = r[(i + 1) % r.size()];
        sum += ExactRational(p.x) * ExactRational(q.y) - ExactRational(q.x) * ExactRational(p.y);
    }
    return sum;
}

// The closed prism over `ring` along world axis `axis` from `lo` to `hi`: the ring's x and y
// become the next two world axes in cyclic order. Caps are fans from the ring's first point,
// every triangle wound outwards (for a counter-clockwise ring).
inline geometry::Mesh prism_mesh(const Ring& ring, int axis, float lo, float hi) {
    geometry::Mesh m;
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    const auto n = static_cast<std::uint32_t>(ring.size());
    for (const float depth : {lo, hi})
        for (const Vec2d& p : ring) {
            std::array<float, 3> q{};
            q[std::size_t(axis)] = depth;
            q[std::size_t(a)] = float(p.x);
            q[std::size_t(b)] = float(p.y);
            m.positions.insert(m.positions.end(), q.begin(), q.end());
        }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {i, j, n + j, i, n + j, n + i});
    }
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        m.indices.insert(m.indices.end(), {0, i + 1, i});
        m.indices.insert(m.indices.end(), {n, n + i, n + i + 1});
    }
    return m;
}

} // namespace tessik::test
