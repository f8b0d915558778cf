// The side-face cut, the lining faces and the cap triangulation of the prism cut: whole cuts of
// box hosts checked for exact closure and exact volume, and the pool and segment rules.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/exact_number.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/voids/prism_cut/cap_cdt.hpp"
#include "tessik/geometry/router/voids/prism_cut/caps.hpp"
#include "tessik/geometry/router/voids/prism_cut/cut.hpp"
#include "tessik/geometry/router/voids/prism_cut/extension.hpp"
#include "tessik/geometry/router/voids/prism_cut/profile.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids::prism_cut;
using kernel::ExactRational;

// A prism of one slab per ring, its rings made counter-clockwise and measured.
PrismFrame frame_of(std::vector<Ring> rings, std::vector<double> levels, Vec3d u = {1, 0, 0},
                    Vec3d v = {0, 1, 0}, Vec3d w = {0, 0, 1}) {
    PrismFrame f;
    f.u_axis = u;
    f.v_axis = v;
    f.w_axis = w;
    f.levels = std::move(levels);
    f.uv_min = {1e300, 1e300};
    f.uv_max = {-1e300, -1e300};
    for (Ring& r : rings) {
        const auto area = ccw_area(r);
        f.areas.push_back(area.value_or(0.0));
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
Ring polygon(int sides, double radius, Vec2d centre = {}) {
    Ring r;
    for (int i = 0; i < sides; ++i) {
        const double a = 2.0 * std::numbers::pi * i / sides;
        r.push_back({double(float(centre.x + radius * std::cos(a))),
                     double(float(centre.y + radius * std::sin(a)))});
    }
    return r;
}

std::vector<PTri> host_box(std::array<float, 3> lo, std::array<float, 3> hi) {
    return *ptris_from_mesh(tessik::test::box(lo, hi));
}

Vec3d vertex(const Mesh& m, std::uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

ExactRational det6(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    const auto x = [](double v) { return ExactRational(v); };
    return x(a.x) * (x(b.y) * x(c.z) - x(b.z) * x(c.y)) -
           x(a.y) * (x(b.x) * x(c.z) - x(b.z) * x(c.x)) +
           x(a.z) * (x(b.x) * x(c.y) - x(b.y) * x(c.x));
}

// Six times the exact signed volume of the mesh about the origin.
ExactRational volume6(const Mesh& m) {
    ExactRational sum;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        sum +=
            det6(vertex(m, m.indices[t]), vertex(m, m.indices[t + 1]), vertex(m, m.indices[t + 2]));
    return sum;
}

bool on_box_face(const Vec3d& p, const Vec3d& q, const Vec3d& r, std::array<float, 3> lo,
                 std::array<float, 3> hi) {
    const double a[3] = {p.x, p.y, p.z}, b[3] = {q.x, q.y, q.z}, c[3] = {r.x, r.y, r.z};
    for (int k = 0; k < 3; ++k)
        for (const double plane : {double(lo[k]), double(hi[k])})
            if (a[k] == plane && b[k] == plane && c[k] == plane) return true;
    return false;
}

// Six times the exact volume of the removed solid: the lining triangles (every result triangle
// off the host's faces) turned inside out, closed by the holes they leave in the host's faces.
// Each open lining edge (p, q) on a face plane gets the fan triangle (c, p, q) about a point c of
// that plane, so the closing polygon's volume is exact whatever its shape.
ExactRational removed6(const Mesh& m, std::array<float, 3> lo, std::array<float, 3> hi,
                       int face_axis, std::size_t& open_edges) {
    struct Edge {
        Vec3d a, b;
    };
    std::vector<Edge> edges;
    ExactRational sum;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const Vec3d p = vertex(m, m.indices[t]), q = vertex(m, m.indices[t + 1]),
                    r = vertex(m, m.indices[t + 2]);
        if (on_box_face(p, q, r, lo, hi)) continue;
        sum -= det6(p, q, r);
        edges.push_back({p, q});
        edges.push_back({q, r});
        edges.push_back({r, p});
    }
    open_edges = 0;
    for (const Edge& e : edges) {
        bool paired = false;
        for (const Edge& o : edges) paired = paired || (o.a == e.b && o.b == e.a);
        if (paired) continue;
        ++open_edges;
        const double ea[3] = {e.a.x, e.a.y, e.a.z};
        Vec3d c{};
        (face_axis == 0 ? c.x : face_axis == 1 ? c.y : c.z) = ea[face_axis];
        sum += det6(c, e.a, e.b);
    }
    return sum;
}

struct ThroughCut {
    const char* name;
    Vec3d w;
    Vec3d u;
};

TEST(PrismCut, CylinderThroughABoxLeavesAClosedExactResult) {
    const std::array<float, 3> lo{-1.0f, -1.0f, 0.0f}, hi{1.0f, 1.0f, 0.25f};
    const std::vector<PTri> host = host_box(lo, hi);
    const double c30 = std::cos(std::numbers::pi / 6.0), s30 = 0.5;
    const ThroughCut cases[] = {
        {"straight", {0, 0, 1}, {1, 0, 0}},
        // Axis 30 degrees off the face normal, tilted about x.
        {"slanted", {0, s30, c30}, {1, 0, 0}},
    };
    for (const ThroughCut& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3d v = cross(c.w, c.u);
        PrismFrame frame = frame_of({polygon(32, 0.3)}, {-0.6, 0.9}, c.u, v, c.w);
        const double area = frame.areas[0];
        const auto cut = cut_prism(host, frame);
        ASSERT_TRUE(cut.has_value());
        const Mesh mesh = mesh_from_ptris(*cut, tessik::test::box(lo, hi));
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(mesh));
        EXPECT_TRUE(mesh_check::closure::strictly_paired_at(mesh, 1 << 24));
        const Mesh host_mesh = tessik::test::box(lo, hi);
        std::size_t open = 0;
        const ExactRational removed = removed6(mesh, lo, hi, 2, open);
        // The lining's only open edges are the rims on the two host faces.
        EXPECT_GE(open, 64u);
        EXPECT_EQ(volume6(mesh).sign(), kernel::Sign::Positive);
        // Host minus the removed prism, exactly.
        EXPECT_TRUE(volume6(host_mesh) - volume6(mesh) == removed);
        // And the removed solid is the prism's part inside the host: section area x depth, the
        // section stretched by 1 / cos of the tilt.
        const double expected = area * 0.25 / c.w.z;
        const ExactRational diff = removed - ExactRational(expected * 6.0);
        const ExactRational bound(expected * 6.0 * 1e-6);
        EXPECT_EQ((bound - diff).sign(), kernel::Sign::Positive);
        EXPECT_EQ((bound + diff).sign(), kernel::Sign::Positive);
    }
}

} // namespace
