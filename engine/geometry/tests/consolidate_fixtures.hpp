// Sliver soups for the consolidation stages: closed solids whose faces are cut into random thin
// strips the way an exact boolean leaves them (vertices not shared, T-junctions along face
// edges), and the stage pipeline that turns such a soup back into clean faces.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/conform/emit.hpp"
#include "csg/consolidate/conform/open_edges.hpp"
#include "csg/consolidate/conform/seam.hpp"
#include "csg/consolidate/plane_merge.hpp"
#include "csg/consolidate/plans.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "kernel/exact_number.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::test::consolidation {

using geometry::Mesh;
using P3 = std::array<double, 3>;

inline void add_soup_triangle(Mesh& m, const P3& a, const P3& b, const P3& c) {
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    for (const P3* p : {&a, &b, &c})
        for (double v : *p) m.positions.push_back(static_cast<float>(v));
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

inline P3 along(const P3& a, const P3& b, double t) {
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// `n` increasing parameters in (0, 1), multiples of 2^-12 (so that points on dyadic edges stay
// exact in f32), jittered but never closer than a tenth of the mean step (no needles).
inline std::vector<double> cuts(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    std::vector<double> out;
    double previous = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
        double t = std::round((double(i) + jitter(rng)) / double(n + 1) * 4096.0) / 4096.0;
        if (t <= previous) t = previous + 0x1p-12;
        out.push_back(t);
        previous = t;
    }
    return out;
}

// The quad p0, p1, p2, p3 (counter-clockwise seen from outside) cut into 2 (n + 1) slivers
// between the rails p0 -> p1 and p3 -> p2, each rail cut at its own random points.
inline void sliver_quad(Mesh& m, const P3& p0, const P3& p1, const P3& p2, const P3& p3,
                        std::size_t n, std::mt19937& rng) {
    std::vector<double> s = cuts(n, rng), t = cuts(n, rng);
    s.insert(s.begin(), 0.0), s.push_back(1.0);
    t.insert(t.begin(), 0.0), t.push_back(1.0);
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const P3 a0 = along(p0, p1, s[i]), a1 = along(p0, p1, s[i + 1]);
        const P3 b0 = along(p3, p2, t[i]), b1 = along(p3, p2, t[i + 1]);
        add_soup_triangle(m, a0, a1, b1);
        add_soup_triangle(m, a0, b1, b0);
    }
}

// The triangle p0, p1, p2 fanned from p0 into n + 1 slivers.
inline void sliver_triangle(Mesh& m, const P3& p0, const P3& p1, const P3& p2, std::size_t n,
                            std::mt19937& rng) {
    std::vector<double> s = cuts(n, rng);
    s.insert(s.begin(), 0.0), s.push_back(1.0);
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        add_soup_triangle(m, p0, along(p1, p2, s[i]), along(p1, p2, s[i + 1]));
}

// The six faces of the box [lo, hi], each cut into about `per_face` slivers.
inline void sliver_box(Mesh& m, const P3& lo, const P3& hi, std::size_t per_face,
                       std::mt19937& rng) {
    auto c = [&](int i) -> P3 {
        return {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
    };
    static constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const std::size_t n = per_face / 2 - 1;
    for (const auto& q : QUADS) sliver_quad(m, c(q[0]), c(q[1]), c(q[2]), c(q[3]), n, rng);
}

// A wall [0, 3 w + 1] x [0, 0.25] x [0, 3] with `w` through windows [3 k + 1, 3 k + 2] x [1, 2]
// in x and z, as an exact difference leaves it: the front and back faces in strips around the
// windows, the reveals and the outer faces, every quad slivered with `n` cuts per rail.
inline Mesh wall_with_windows(std::size_t w, std::size_t n, std::mt19937& rng) {
    Mesh m;
    const double y0 = 0.0, y1 = 0.25, length = 3.0 * double(w) + 1.0;
    // Rectangles (x0, z0, x1, z1) of the front and back faces.
    std::vector<std::array<double, 4>> rects = {{0, 0, length, 1}, {0, 2, length, 3}};
    for (std::size_t k = 0; k <= w; ++k) {
        const double x = 3.0 * double(k);
        rects.push_back({x == 0 ? 0 : x - 1, 1, x + 1, 2}); // the pier left of window k
    }
    for (const auto& r : rects) {
        const double x0 = r[0], z0 = r[1], x1 = r[2], z1 = r[3];
        sliver_quad(m, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, n, rng);
        sliver_quad(m, {x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, n, rng);
    }
    const double l = length;
    sliver_quad(m, {0, y0, 0}, {0, y1, 0}, {l, y1, 0}, {l, y0, 0}, n, rng); // bottom, -z
    sliver_quad(m, {0, y0, 3}, {l, y0, 3}, {l, y1, 3}, {0, y1, 3}, n, rng); // top, +z
    sliver_quad(m, {0, y0, 0}, {0, y0, 3}, {0, y1, 3}, {0, y1, 0}, n, rng); // left, -x
    sliver_quad(m, {l, y0, 0}, {l, y1, 0}, {l, y1, 3}, {l, y0, 3}, n, rng); // right, +x
    for (std::size_t k = 0; k < w; ++k) {
        const double a = 3.0 * double(k) + 1.0, b = a + 1.0;
        sliver_quad(m, {a, y0, 1}, {a, y1, 1}, {a, y1, 2}, {a, y0, 2}, n, rng); // x = a, +x
        sliver_quad(m, {b, y0, 1}, {b, y0, 2}, {b, y1, 2}, {b, y1, 1}, n, rng); // x = b, -x
        sliver_quad(m, {a, y0, 1}, {b, y0, 1}, {b, y1, 1}, {a, y1, 1}, n, rng); // z = 1, +z
        sliver_quad(m, {a, y0, 2}, {a, y1, 2}, {b, y1, 2}, {b, y0, 2}, n, rng); // z = 2, -z
    }
    return m;
}

// Six times the exact signed volume about the origin of the stored positions.
inline geometry::kernel::ExactRational volume6(const Mesh& m) {
    using geometry::kernel::ExactRational;
    ExactRational sum(0.0);
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        ExactRational p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                p[k][j] = ExactRational(double(m.positions[3 * m.indices[t + k] + j]));
        sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
               p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
    return sum;
}

struct Staged {
    geometry::csg::consolidate::BucketMap buckets;
    geometry::csg::consolidate::plans::Planned planned;
    Mesh mesh;
    bool success = false;
    bool conformed = false;
};

// Buckets, plane merge, supported cells, plans and emission; when the first emission leaves
// unbalanced edges on the 10,000 grid, seam conformity and a conformed emission.
inline Staged run_stages(const Mesh& input, double unit_scale = 1.0) {
    namespace c = geometry::csg::consolidate;
    Staged out;
    out.buckets = c::buckets::build(input);
    const auto merged = c::plane_merge::merge_rounding_split_buckets(out.buckets);
    const auto supported = c::supported_cells::find_with_policy(out.buckets, true, true);
    out.planned = c::plans::build(out.buckets, merged, supported, unit_scale);
    auto first = c::conform::emit::emit_plans(out.planned.plans, false);
    out.success =
        first.success && c::supported_cells::append_mesh(first.mesh, out.planned.certified_mesh);
    out.mesh = std::move(first.mesh);
    if (c::conform::open_edges::count_open_boundary_edges_at(out.mesh, 10000.0) == 0) return out;
    const auto seams = c::conform::build_seam_map(out.planned.plans);
    if (!c::conform::conform_plans(out.planned.plans, seams)) return out;
    auto second = c::conform::emit::emit_plans(out.planned.plans, true);
    out.success =
        second.success && c::supported_cells::append_mesh(second.mesh, out.planned.certified_mesh);
    out.mesh = std::move(second.mesh);
    out.conformed = true;
    return out;
}

} // namespace tessik::test::consolidation
