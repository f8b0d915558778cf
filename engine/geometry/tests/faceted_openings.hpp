// A wall 16 long, 0.3 thick and 3 high with thirteen round openings of 1,002 faces each (100-sided
// prisms along y, radius 0.35, their sides cut into ten rings of quads, caps fanned, as faceted
// B-reps give them): apart from each other, or the first twelve in overlapping pairs (centres 0.5
// apart, each pair's second opening given a direction turned by a degree, so that the coaxial
// prepass unites each pair in three dimensions) and the last one alone. Shared by the test and
// the bench.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "mesh_fixtures.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::test::faceted_openings {

inline constexpr int COUNT = 13;
inline constexpr double RADIUS = 0.35;
inline constexpr double THICKNESS = 0.3;

inline geometry::Mesh wall() {
    return box({0, 0, 0}, {16, float(THICKNESS), 3});
}

inline constexpr int SIDES = 100;
inline constexpr int RINGS = 10;

// The opening about (x, z), from y = -0.25 to 0.55, outward.
inline geometry::Mesh opening(double x, double z) {
    geometry::Mesh m;
    const float y0 = -0.25f, y1 = 0.55f;
    for (int j = 0; j <= RINGS; ++j)
        for (int i = 0; i < SIDES; ++i) {
            const double a = 2 * std::numbers::pi * i / SIDES;
            const float y = y0 + (y1 - y0) * float(j) / float(RINGS);
            m.positions.insert(m.positions.end(), {float(x + RADIUS * std::cos(a)), y,
                                                   float(z + RADIUS * std::sin(a))});
        }
    const auto at = [](int i, int j) { return std::uint32_t(j * SIDES + (i % SIDES)); };
    for (int j = 0; j < RINGS; ++j)
        for (int i = 0; i < SIDES; ++i)
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                               at(i + 1, j + 1), at(i, j + 1)});
    for (int i = 1; i + 1 < SIDES; ++i) {
        m.indices.insert(m.indices.end(), {at(0, 0), at(i + 1, 0), at(i, 0)});
        m.indices.insert(m.indices.end(), {at(0, RINGS), at(i, RINGS), at(i + 1, RINGS)});
    }
    return m;
}

// The turn of paired opening k's direction from y about z.
inline double turn(int k) {
    return (k < 12 && k % 2 == 1) ? std::numbers::pi / 180 : 0.0;
}

// A regular 100-gon's area of radius RADIUS.
inline double opening_area() {
    return 0.5 * SIDES * RADIUS * RADIUS * std::sin(2 * std::numbers::pi / SIDES);
}

inline geometry::router::voids::VoidContext openings(bool pairs) {
    namespace voids = geometry::router::voids;
    voids::VoidContext context;
    for (int k = 0; k < COUNT; ++k) {
        const double x =
            !pairs ? 0.6 + 1.2 * k : (k < 12 ? 1.0 + 2.0 * (k / 2) + 0.5 * (k % 2) : 14.5);
        const double t = pairs ? turn(k) : 0.0;
        const geometry::Mesh m = opening(x, 1.5);
        const auto [lo, hi] = m.bounds();
        const voids::Vec3 dir{std::sin(t), std::cos(t), 0};
        context.cutters.push_back(voids::CutterKind{
            voids::MeshCutter{m, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, dir}});
    }
    context.merged_cutters = context.cutters;
    return context;
}

} // namespace tessik::test::faceted_openings
