#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exact_topology.hpp"
#include "kernel/retriangulate.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::exact_topology;
using kernel_grid::GridRefusal;
using kernel_grid::Int256;
using tessik::test::mesh_of;
using tessik::test::unit_tetrahedron;

Int256 pow2(unsigned k) {
    Int256 r;
    r.limbs[k / 64] = std::uint64_t{1} << (k % 64);
    return r;
}

TEST(GridTopology, TetrahedronVolumeAndBox) {
    Mesh m = unit_tetrahedron();
    EXPECT_TRUE(strict_closed_mesh(m));
    const auto solid = kernel_grid::analyze(m, true);
    ASSERT_TRUE(solid);
    EXPECT_EQ(solid->volume6, pow2(48));
    EXPECT_EQ(solid->min, (std::array<std::int64_t, 3>{0, 0, 0}));
    EXPECT_EQ(solid->max, (std::array<std::int64_t, 3>{65536, 65536, 65536}));
    const auto plain = kernel_grid::analyze(m, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, kernel_grid::GridSolid{});

    tessik::test::reverse_all(m);
    EXPECT_TRUE(strict_closed_mesh(m));
    EXPECT_EQ(kernel_grid::analyze(m, true)->volume6, kernel::negate(pow2(48)));
}

TEST(GridTopology, RefusalsInCheckOrder) {
    const auto tet = unit_tetrahedron();
    const auto with_indices = [&](std::vector<std::uint32_t> idx) {
        Mesh m = tet;
        m.indices = std::move(idx);
        return m;
    };
    Mesh far = tet;
    far.positions[0] = 140737488355328.0f; // 2^47 snaps to 2^63
    Mesh far_negative = tet;
    far_negative.positions[0] = -140737488355328.0f; // -2^47 snaps to -2^63: accepted
    Mesh repeated = tet;
    repeated.indices.insert(repeated.indices.end(), {0, 2, 1});
    Mesh ragged_positions = tet;
    ragged_positions.positions.push_back(0.0f);
    struct Case {
        const char* what;
        Mesh mesh;
        bool volume;
        std::optional<GridRefusal> refusal;
        bool strict;
    };
    const std::vector<Case> cases = {
        {"no index", with_indices({}), true, GridRefusal::NoTriangles, false},
        {"one index", with_indices({0}), true, GridRefusal::Malformed, false},
        {"two indices", with_indices({0, 1}), false, GridRefusal::Malformed, false},
        {"ragged positions", ragged_positions, true, GridRefusal::Malformed, false},
        {"index past the vertices", with_indices({0, 2, 1, 0, 1, 4}), true,
         GridRefusal::Malformed, false},
        {"coordinate 2^47", far, false, GridRefusal::Malformed, true},
        {"collinear corners",
         mesh_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}), true,
         GridRefusal::DegenerateTriangle, false},
        {"first triangle repeated", repeated, true, GridRefusal::RepeatedDirectedEdge, false},
        {"three of four triangles", with_indices({0, 2, 1, 0, 1, 3, 0, 3, 2}), true,
         GridRefusal::UnpairedEdge, false},
        {"double-sided sheet", mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1}),
         true, GridRefusal::ZeroVolume, true},
        {"double-sided sheet without volume",
         mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1}), false, std::nullopt,
         true},
        {"coordinate -2^47", far_negative, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto r = kernel_grid::analyze(c.mesh, c.volume);
        if (c.refusal) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.refusal) << c.what;
        } else {
            EXPECT_TRUE(r) << c.what;
        }
        EXPECT_EQ(strict_closed_mesh(c.mesh), c.strict) << c.what;
    }
}

TEST(GridTopology, ExtremeCoordinatesStayExact) {
    // Corners at +-2^62 grid units: products of about 190 bits, still exact in 256 bits.
    const float big = 70368744177664.0f; // 2^46
    const Mesh m = mesh_of({{-big, -big, -big}, {big, -big, -big}, {-big, big, -big},
                            {-big, -big, big}},
                           {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    const auto solid = kernel_grid::analyze(m, true);
    ASSERT_TRUE(solid);
    // Six times the volume of a right tetrahedron with legs of 2^63 units is 2^189.
    EXPECT_EQ(solid->volume6, pow2(189));
    EXPECT_EQ(solid->min, (std::array<std::int64_t, 3>{-(std::int64_t{1} << 62), -(std::int64_t{1} << 62), -(std::int64_t{1} << 62)}));
}

TEST(StrictTopology, BitsAndSignedZero) {
    using T = exact_topology::Triangle;
    const kernel::Point3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, o_neg{-0.0, 0, 0};
    const std::vector<T> tet{{o, y, x}, {o_neg, x, z}, {o, z, y}, {x, y, z}};
    EXPECT_TRUE(strict_closed(tet));
    EXPECT_FALSE(strict_closed(std::vector<T>{}));
    std::vector<T> with_nan = tet;
    with_nan[3][0][0] = std::nan("");
    EXPECT_FALSE(strict_closed(with_nan));
    // A vertex moved by one ulp no longer pairs.
    std::vector<T> nudged = tet;
    nudged[3][0][0] = std::nextafter(1.0, 2.0);
    EXPECT_FALSE(strict_closed(nudged));
}

// What strict closure means, read plainly: every coordinate finite, no triangle flat in every
// projection or with two equal corners, and every edge of corners equal bit for bit (zeros of
// either sign as one) used exactly once each way.
bool strictly_closed_reference(const std::vector<exact_topology::Triangle>& soup) {
    if (soup.empty()) return false;
    using Key = std::array<double, 3>;
    const auto key = [](const kernel::Point3& p) {
        return Key{p[0] + 0.0, p[1] + 0.0, p[2] + 0.0};
    };
    std::map<std::pair<Key, Key>, int> uses;
    for (const auto& t : soup) {
        for (const auto& p : t)
            for (const double c : p)
                if (!std::isfinite(c)) return false;
        if (kernel::retriangulate::projection_axis(t[0], t[1], t[2]).first ==
            kernel::retriangulate::DEGENERATE_AXIS)
            return false;
        for (int s = 0; s < 3; ++s) {
            const Key a = key(t[s]), b = key(t[(s + 1) % 3]);
            if (a == b) return false;
            ++uses[{a, b}];
        }
    }
    for (const auto& [edge, n] : uses) {
        const auto back = uses.find({edge.second, edge.first});
        if (n != 1 || back == uses.end() || back->second != 1) return false;
    }
    return true;
}

// Random soups of tetrahedra, some faces dropped, flipped, repeated, split open, collapsed or
// made NaN, and corners written as -0.0: the closure of the soup and of the same triangles as
// an indexed mesh (float coordinates, exact for these) is the plain reading's.
TEST(StrictTopology, RandomSoupsAnswerAsThePlainReading) {
    using T = exact_topology::Triangle;
    std::mt19937 rng(41);
    int closed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<T> soup;
        const int solids = 1 + int(rng() % 3);
        for (int k = 0; k < solids; ++k) {
            // Corners on a small grid, so that solids share corners and edges now and then.
            const auto corner = [&] {
                kernel::Point3 p;
                for (double& c : p) c = double(rng() % 3) - (rng() % 4 == 0 ? 0.0 : 1.0);
                return p;
            };
            const kernel::Point3 o = corner();
            kernel::Point3 x = o, y = o, z = o;
            x[0] += 1 + double(rng() % 2);
            y[1] += 1;
            z[2] += 1 + double(rng() % 2);
            for (const T& t : std::vector<T>{{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}})
                soup.push_back(t);
        }
        for (T& t : soup)
            for (kernel::Point3& p : t)
                for (double& c : p)
                    if (c == 0.0 && rng() % 2) c = -0.0;
        switch (rng() % 8) {
        case 0:
            soup.erase(soup.begin() + long(rng() % soup.size()));
            break;
        case 1:
            std::swap(soup[rng() % soup.size()][1], soup[rng() % soup.size()][2]);
            break;
        case 2:
            soup.push_back(soup[rng() % soup.size()]);
            break;
        case 3: { // one face split at an edge's midpoint, its neighbour left whole
            const T t = soup[0];
            kernel::Point3 m;
            for (int c = 0; c < 3; ++c) m[c] = (t[0][c] + t[1][c]) / 2;
            soup[0] = {t[0], m, t[2]};
            soup.push_back({m, t[1], t[2]});
            break;
        }
        case 4:
            soup.push_back({soup[0][0], soup[0][0], soup[0][1]});
            break;
        case 5:
            soup[rng() % soup.size()][0][1] = std::nan("");
            break;
        default:
            break;
        }
        const bool expected = strictly_closed_reference(soup);
        closed += expected;
        ASSERT_EQ(strict_closed(soup), expected) << "round " << round;
        Mesh mesh;
        for (const T& t : soup) {
            const auto base = std::uint32_t(mesh.vertex_count());
            for (const kernel::Point3& p : t)
                mesh.positions.insert(mesh.positions.end(),
                                      {float(p[0]), float(p[1]), float(p[2])});
            mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
        }
        ASSERT_EQ(strict_closed_mesh(mesh), expected) << "round " << round;
    }
    EXPECT_GT(closed, 500);
    EXPECT_LT(closed, 2500);
}

TEST(GuardedDegenerateRemoval, ClosedMeshKeepsItsDegenerateTriangles) {
    // A closed tetrahedron whose fourth corner sits 1e-6 from the first: the faces (0,1,3) and
    // (0,3,2) are needles (edge ratio above 1e5) but not exactly flat, so the shell is strictly
    // closed and must stay whole.
    Mesh closed = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1e-6f, 1e-6f, 1e-6f}},
                          {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    ASSERT_TRUE(closed.is_degenerate_triangle(0, 1, 3));
    ASSERT_TRUE(strict_closed_mesh(closed));
    const Mesh before = closed;
    closed.drop_degenerate_triangles_unless_closed();
    EXPECT_EQ(closed, before);

    // Without its last face the shell is open: the needles go.
    Mesh open = before;
    open.indices.resize(9);
    open.drop_degenerate_triangles_unless_closed();
    EXPECT_EQ(open.indices, (std::vector<std::uint32_t>{0, 2, 1}));

    // Open without degenerate triangles: untouched.
    Mesh clean = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const Mesh clean_before = clean;
    clean.drop_degenerate_triangles_unless_closed();
    EXPECT_EQ(clean, clean_before);
}

} // namespace
