#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/tjunction.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using tessik::test::mesh_of;
using Indices = std::vector<std::uint32_t>;

constexpr double TOLERANCE = 1.0 / 65536.0;

// A = 0, B = 1, M = 2, C = 3, D = 4: (A,B,C) above the line, (A,D,M) and (M,D,B) below it, and
// the collinear sliver (A,M,B) between them.
Mesh t_junction() {
    return mesh_of({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}},
                   {0, 1, 3, 0, 4, 2, 2, 4, 1, 0, 2, 1});
}

TEST(TJunctionRepair, ModesOnTheMidpointExample) {
    struct Case {
        std::uint8_t mode;
        Indices expected;
    };
    const Indices split{0, 2, 3, 2, 1, 3, 0, 4, 2, 2, 4, 1};
    for (const Case& c : {Case{0, {0, 1, 3, 0, 4, 2, 2, 4, 1}}, Case{1, split}, Case{2, split}}) {
        Mesh m = t_junction();
        m.plane_tags = std::vector<std::array<double, 4>>(4, {0, 0, 1, 0});
        m.drop_thin_triangles_inner(c.mode, TOLERANCE);
        EXPECT_EQ(m.indices, c.expected) << int(c.mode);
        EXPECT_EQ(m.vertex_count(), 5u) << int(c.mode);
        EXPECT_EQ(m.plane_tags.has_value(), c.mode == 0) << "tags go only with a split";
    }
}

TEST(TJunctionRepair, WhatTheDropRemovesAndRecords) {
    struct Case {
        const char* what;
        std::array<float, 3> apex;
        bool dropped;
        std::array<bool, 3> recorded; // per mode
    };
    const Case cases[] = {
        {"thin, not exactly collinear", {0.5f, 0.00001f, 0}, true, {true, true, false}},
        {"exactly collinear", {0.5f, 0, 0}, true, {true, true, true}},
        {"apex on a corner", {0, 0, 0}, true, {false, false, false}},
        {"NaN corner", {NAN, 0, 0}, false, {false, false, false}},
        {"fat", {0.5f, 0.5f, 0}, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            // The triangle alone shows the drop.
            Mesh lone = mesh_of({{0, 0, 0}, {1, 0, 0}, c.apex}, {0, 2, 1});
            lone.drop_thin_triangles_inner(mode, TOLERANCE);
            EXPECT_EQ(lone.indices.empty(), c.dropped) << c.what << " mode " << int(mode);
            if (!c.dropped || c.apex == std::array<float, 3>{0, 0, 0}) continue;
            // Between (A,B,C) and (A,D,P), (P,D,B), only a recorded sliver can split (A,B,C).
            Mesh m = mesh_of({{0, 0, 0}, {1, 0, 0}, c.apex, {0.5f, 1, 0}, {0.5f, -1, 0}},
                             {0, 1, 3, 0, 4, 2, 2, 4, 1, 0, 2, 1});
            m.drop_thin_triangles_inner(mode, TOLERANCE);
            const bool was_split = m.indices.size() == 12;
            EXPECT_EQ(was_split, c.recorded[mode] && mode != 0) << c.what << " mode " << int(mode);
        }
    }
}

// The two steps a caller can take apart, dropping first and splitting after, give what the
// repair in one step gives: the same triangles, vertices and tags, in each repair mode, on the
// cases above.
TEST(TJunctionRepair, DropThenSplitIsTheRepairInOneStep) {
    for (const std::array<float, 3> apex :
         {std::array<float, 3>{0.5f, 0.00001f, 0}, std::array<float, 3>{0.5f, 0, 0},
          std::array<float, 3>{0.5f, 0.5f, 0}})
        for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}}) {
            const Mesh start = mesh_of({{0, 0, 0}, {1, 0, 0}, apex, {0.5f, 1, 0}, {0.5f, -1, 0}},
                                       {0, 1, 3, 0, 4, 2, 2, 4, 1, 0, 2, 1});
            Mesh whole = start, parts = start;
            whole.plane_tags = parts.plane_tags = std::vector<std::array<double, 4>>(4);
            whole.drop_thin_triangles_inner(mode, TOLERANCE);
            const auto slivers = parts.take_thin_triangles(TOLERANCE, mode == 2);
            parts.split_across_thin_triangles(slivers, mode, TOLERANCE);
            EXPECT_EQ(parts, whole) << apex[1] << " mode " << int(mode);
        }
    Mesh m = t_junction();
    EXPECT_EQ(m.take_thin_triangles(TOLERANCE).size(), 1u);
    EXPECT_EQ(m.indices, (Indices{0, 1, 3, 0, 4, 2, 2, 4, 1}));
}

// A triangle is taken exactly when its measured height (the longest side's length and the
// height over it, each root and the quotient rounded) is below the tolerance: at the tolerance of
// that very height it stays, at the next double above it goes. Triangles of every kind of base
// (along an axis, slanted, out of the plane, far from the origin) and of heights from slivers to
// fat ones.
TEST(TJunctionRepair, TrianglesGoByTheirMeasuredHeightToTheLastBit) {
    const auto measured = [](const std::array<float, 3>& a, const std::array<float, 3>& b,
                             const std::array<float, 3>& c) {
        const auto d = [](const std::array<float, 3>& p, const std::array<float, 3>& q) {
            return std::array<double, 3>{double(q[0]) - double(p[0]), double(q[1]) - double(p[1]),
                                         double(q[2]) - double(p[2])};
        };
        const auto length = [](const std::array<double, 3>& v) {
            return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        };
        const auto u = d(a, b), w = d(a, c);
        const std::array<double, 3> n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                      u[0] * w[1] - u[1] * w[0]};
        const double longest = std::fmax(length(u), std::fmax(length(w), length(d(b, c))));
        return length(n) / longest;
    };
    std::size_t checked = 0;
    for (const std::array<float, 3> origin :
         {std::array<float, 3>{0, 0, 0}, std::array<float, 3>{1234.5f, -87.25f, 3.0f}})
        for (const std::array<float, 3> along :
             {std::array<float, 3>{1, 0, 0}, std::array<float, 3>{0.6f, 0.8f, 0},
              std::array<float, 3>{0.3f, 0.4f, 1.7f}})
            for (const float length : {0.37f, 1.0f, 5.3f})
                for (const float rise : {3e-6f, 1.7e-5f, 2.3e-4f, 0.31f}) {
                    const std::array<float, 3> a = origin;
                    const std::array<float, 3> b{origin[0] + along[0] * length,
                                                 origin[1] + along[1] * length,
                                                 origin[2] + along[2] * length};
                    std::array<float, 3> c{a[0] + (b[0] - a[0]) * 0.3f, a[1] + (b[1] - a[1]) * 0.3f,
                                           a[2] + 0.7f * rise};
                    c[1] += rise;
                    const double height = measured(a, b, c);
                    if (!(height > 0.0)) continue;
                    for (const double tolerance :
                         {std::nextafter(height, 0.0), height, std::nextafter(height, 1.0)}) {
                        Mesh m = mesh_of({a, b, c}, {0, 1, 2});
                        const bool thin = height < tolerance;
                        EXPECT_EQ(m.take_thin_triangles(tolerance).size(), thin ? 1u : 0u)
                            << height << " at " << tolerance;
                        EXPECT_EQ(m.indices.empty(), thin);
                        ++checked;
                    }
                }
    EXPECT_GT(checked, 200u);
}

TEST(TJunctionRepair, PointTriangleDisappearsWithoutRepair) {
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        Mesh m = mesh_of({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {2, 0, 0}},
                         {0, 1, 2, 3, 4, 0});
        m.drop_thin_triangles_inner(mode, TOLERANCE);
        EXPECT_EQ(m.indices, (Indices{3, 4, 0})) << int(mode);
        EXPECT_EQ(m.vertex_count(), 5u);
    }
}

TEST(TJunctionRepair, SliversThatCannotBePlacedSplitNothing) {
    struct Case {
        const char* what;
        std::array<float, 3> apex;
    };
    // The long edge is A-B = (0,0,0)-(2,0,0); each apex is collinear-thin but unusable.
    for (const Case& c : {Case{"apex beyond the edge", {2.5f, 0, 0}},
                          Case{"apex within tolerance of an endpoint", {1e-6f, 0, 0}}}) {
        Mesh m = mesh_of({{0, 0, 0}, {2, 0, 0}, c.apex, {1, 1, 0}}, {0, 1, 3, 0, 2, 1});
        m.drop_thin_triangles_inner(1, TOLERANCE);
        EXPECT_EQ(m.indices, (Indices{0, 1, 3})) << c.what;
    }
    // Without a real edge next to the apex on the other side, the split is not supported.
    Mesh unsupported = mesh_of({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 3, 0, 2, 1});
    unsupported.drop_thin_triangles_inner(1, TOLERANCE);
    EXPECT_EQ(unsupported.indices, (Indices{0, 1, 3}));
}

// A = 0 and B = 1 with M = 2 and N = 3 between them, C = 4 above, D = 5 below, and M' = 6 at M's
// place: (A,B,C) above, (A,D,M), (M,D,N), (N,D,B) below, then the slivers along A-B in `order`
// (apexes M, N, M'), all shifted by `dx` and numbered from `first`.
void add_two_apex_edge(std::vector<std::array<float, 3>>& points, Indices& indices, float dx,
                       std::uint32_t first, const std::vector<std::uint32_t>& order) {
    for (const auto& p : std::vector<std::array<float, 3>>{
             {0, 0, 0}, {3, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1.5f, 1, 0}, {1.5f, -1, 0}, {1, 0, 0}})
        points.push_back({p[0] + dx, p[1], p[2]});
    for (const std::uint32_t v : {0, 1, 4, 0, 5, 2, 2, 5, 3, 3, 5, 1}) indices.push_back(first + v);
    for (const std::uint32_t apex : order)
        for (const std::uint32_t v : {0u, apex, 1u}) indices.push_back(first + v);
}

TEST(TJunctionRepair, ALongEdgeIsSplitAtEachApexInOrderAndOncePerPlace) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> order; // the slivers' apexes, in mesh order
        std::uint32_t at_m;               // the vertex the fan takes at M's place
    };
    for (const Case& c : {Case{"apexes in order", {2, 3, 6}, 2}, Case{"apexes reversed", {3, 2, 6}, 2},
                          Case{"the vertex at M' first", {6, 3, 2}, 6}}) {
        SCOPED_TRACE(c.what);
        // The same edge twice: once here, once further down the x axis after it, whose keys sort
        // before the first's.
        std::vector<std::array<float, 3>> points;
        Indices indices;
        add_two_apex_edge(points, indices, 0, 0, c.order);
        add_two_apex_edge(points, indices, -10, 7, c.order);
        Mesh m = mesh_of(points, indices);
        m.drop_thin_triangles_inner(1, TOLERANCE);
        Indices expected;
        for (const std::uint32_t first : {0u, 7u})
            for (const std::uint32_t v : {0u, c.at_m, 4u, c.at_m, 3u, 4u, 3u, 1u, 4u, 0u, 5u, 2u, 2u,
                                          5u, 3u, 3u, 5u, 1u})
                expected.push_back(first + v);
        // The fan replaces (A,B,C) where it stood; the triangles below stay.
        EXPECT_EQ(m.indices, expected);
        EXPECT_EQ(m.vertex_count(), 14u);
    }
}

TEST(TJunctionRepair, OtherVerticesOnTheSameEdgeGetAnInterpolatedNormal) {
    // (A,B,C) uses vertices 0 and 1; the sliver and the lower triangles use 5 and 6 at the same
    // positions as A and B.
    Mesh m = mesh_of({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}, {0, 0, 0}, {2, 0, 0}},
                     {0, 1, 3, 5, 4, 2, 2, 4, 6, 5, 2, 6});
    m.normals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.drop_thin_triangles_inner(1, TOLERANCE);
    ASSERT_EQ(m.vertex_count(), 8u);
    EXPECT_EQ(m.indices, (Indices{0, 7, 3, 7, 1, 3, 5, 4, 2, 2, 4, 6}));
    const float s = float(std::sqrt(0.5));
    EXPECT_FLOAT_EQ(m.normals[21], s);
    EXPECT_FLOAT_EQ(m.normals[22], s);
    EXPECT_FLOAT_EQ(m.normals[23], 0.0f);
    EXPECT_EQ(m.positions[21], 1.0f);

    // In exact mode the apex must belong to this edge's own vertices: no split.
    Mesh exact = mesh_of({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}, {0, 0, 0}, {2, 0, 0}},
                         {0, 1, 3, 5, 4, 2, 2, 4, 6, 5, 2, 6});
    exact.drop_thin_triangles_inner(2, TOLERANCE);
    EXPECT_EQ(exact.indices, (Indices{0, 1, 3, 5, 4, 2, 2, 4, 6}));
}

TEST(TJunctionRepair, SplitsNestAtMostFourLevels) {
    Mesh m = t_junction();
    mesh::tjunction::LongEdges used;
    const mesh::tjunction::Apex apex{0.5, {std::bit_cast<std::uint32_t>(1.0f), 0, 0}, 0, 1, 2, true};
    used.append(mesh::tjunction::edge_key(m, 0, 1), std::span(&apex, 1));
    struct Case {
        std::uint32_t depth;
        bool split;
        Indices out;
    };
    for (const Case& c : {Case{0, true, {0, 2, 3, 2, 1, 3}}, Case{3, true, {0, 2, 3, 2, 1, 3}},
                          Case{4, false, {0, 1, 3}}}) {
        Indices out;
        EXPECT_EQ(mesh::tjunction::emit(m, used, {0, 1, 3}, c.depth, 1, out, TOLERANCE), c.split);
        EXPECT_EQ(out, c.out) << c.depth;
    }
}

TEST(TJunctionRepair, ExactCollinearity) {
    using mesh::tjunction::exact_collinear;
    EXPECT_TRUE(exact_collinear({0, 0, 0}, {1, 1, 1}, {3, 3, 3}));
    EXPECT_FALSE(exact_collinear({0, 0, 0}, {1, 1, 1}, {3, 3, std::nextafter(3.0, 4.0)}));
    EXPECT_FALSE(exact_collinear({0, 0, 0}, {1, 0, 0}, {INFINITY, 0, 0}));
}

} // namespace
