// The mesh bridge around the kernel: soups back to meshes with normals and plane tags (and without
// the triangles that f32 rounding collapses when only they keep the mesh from closing), outward
// orientation by signed volume, and which entry points start the work budget themselves.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;

TEST(MeshBridge, SoupsBecomeMeshesWithOwnVerticesNormalsAndPlaneTags) {
    const Soup soup = {{{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}},
                       // Degenerate: the normal (0, 0, 1) and the plane z = a.z.
                       {{{1, 1, 5}, {2, 2, 5}, {3, 3, 5}}},
                       {{{0, 0, 0}, {0, 0, 3}, {0, 4, 0}}}};
    const Mesh tagged = mesh_bridge::tris_to_mesh_impl(soup, true);
    EXPECT_EQ(tagged.vertex_count(), 9u);
    EXPECT_EQ(tagged.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(tagged.plane_tags.has_value());
    const std::vector<std::array<double, 4>> want = {{0, 0, 1, 2}, {0, 0, 1, 5}, {-1, 0, 0, 0}};
    EXPECT_EQ(*tagged.plane_tags, want);
    ASSERT_TRUE(tagged.normals_carried());
    EXPECT_EQ(tagged.normals[18], -1.0f);
    EXPECT_EQ(tagged.positions[14], 5.0f);
    EXPECT_FALSE(mesh_bridge::tris_to_mesh_impl(soup, false).plane_tags.has_value());
    EXPECT_TRUE(mesh_bridge::tris_to_mesh_impl({}, true).is_empty());
}

// A closed box whose edge from (1, 1, 1) to (2, 1, 1) is split in both its triangles at a point
// 1e-12 from the first corner, as an exact intersection point can lie: closed in f64, but in f32
// the two triangles at that corner collapse.
Soup box_with_split_edge() {
    Soup soup = tessik::test::box_soup({1, 1, 1}, {2, 2, 2});
    const Point3 a{1, 1, 1}, b{2, 1, 1}, p{1 + 1e-12, 1, 1};
    Soup out;
    for (const Tri& t : soup) {
        bool split = false;
        for (int k = 0; k < 3 && !split; ++k) {
            const Point3 &u = t[k], &v = t[(k + 1) % 3], &w = t[(k + 2) % 3];
            if ((u == a && v == b) || (u == b && v == a)) {
                out.push_back({u, p, w});
                out.push_back({p, v, w});
                split = true;
            }
        }
        if (!split) out.push_back(t);
    }
    return out;
}

TEST(MeshBridge, TrianglesCollapsedByRoundingGoOnlyWhenThatClosesTheMesh) {
    const Soup split = box_with_split_edge();
    ASSERT_EQ(split.size(), 14u);
    for (const bool tags : {false, true}) {
        const Mesh mesh = mesh_bridge::tris_to_mesh_impl(split, tags);
        EXPECT_EQ(mesh.triangle_count(), 12u);
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(mesh));
        EXPECT_NEAR(mesh_check::volume::signed_volume(mesh), 1.0, 1e-9);
        if (tags) EXPECT_EQ(mesh.plane_tags->size(), 12u);
    }
    // Open for another reason as well: every triangle is kept, collapsed ones included.
    Soup open = split;
    open.pop_back();
    EXPECT_EQ(mesh_bridge::tris_to_mesh_impl(open, false).triangle_count(), 13u);
    // A collapsed triangle on its own, with nothing to close, is kept.
    const Soup sliver = {{{{1, 1, 1}, {1 + 1e-12, 1, 1}, {1, 2, 1}}}};
    EXPECT_EQ(mesh_bridge::tris_to_mesh_impl(sliver, false).triangle_count(), 1u);
}

TEST(MeshBridge, OrientOutwardFlipsOnlyInwardSoups) {
    const Soup outward = tessik::test::box_soup({0, 0, 0}, {1, 2, 3});
    Soup inward = outward;
    for (Tri& t : inward) std::swap(t[1], t[2]);
    EXPECT_EQ(mesh_bridge::orient_outward(inward), outward);
    EXPECT_EQ(mesh_bridge::orient_outward(outward), outward);
    // A flat soup has volume 0 and is left alone.
    const Soup flat = {{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}};
    EXPECT_EQ(mesh_bridge::orient_outward(flat), flat);
    EXPECT_TRUE(mesh_bridge::orient_outward({}).empty());
}

TEST(MeshBridge, IntersectionAndUnionStartTheBudgetSubtractionsDoNot) {
    const Mesh a = tessik::test::box({0, 0, 0}, {2, 2, 2});
    const Mesh b = tessik::test::box({1, 1, 1}, {3, 3, 3});
    const auto exhausted = [] {
        budget::ThreadValues v;
        v.op_cap = 0;
        budget::load_values(v);
    };
    exhausted();
    (void)mesh_bridge::intersection_tris(a, b);
    EXPECT_EQ(budget::OP_CAP, budget::operation_cap());
    exhausted();
    (void)mesh_bridge::union_with_conformity(a, b);
    EXPECT_EQ(budget::OP_CAP, budget::operation_cap());

    // Over budget at entry: refused at once, nothing charged.
    exhausted();
    const auto cut = mesh_bridge::subtract_with_change(a, b, true);
    EXPECT_TRUE(cut.mesh.is_empty());
    EXPECT_FALSE(cut.changed || cut.conforming);
    const std::vector<Mesh> cutters = {b};
    const auto many = mesh_bridge::subtract_many_with_conformity(a, cutters, true, true);
    EXPECT_EQ(many.outcome, mesh_bridge::ManyOutcome::Failed);
    EXPECT_FALSE(many.conforming);
    EXPECT_FALSE(many.unchanged_host.has_value());
    EXPECT_EQ(budget::COUNT, 0u);
    EXPECT_EQ(budget::OP_CAP, 0u);
    budget::load_values(budget::ThreadValues{});
}

// The kernel's closure test against a plain count per undirected edge (corners by exact
// coordinates, -0.0 as +0.0, collapsed edges skipped): a table of closed and open soups, then
// random soups on a small lattice, where corners, edges and their directions coincide often.
bool balanced_reference(std::span<const Tri> soup) {
    using Key = std::array<double, 3>;
    const auto key = [](const Point3& p) { return Key{p[0] + 0.0, p[1] + 0.0, p[2] + 0.0}; };
    std::map<std::pair<Key, Key>, long> uses;
    for (const Tri& t : soup)
        for (int e = 0; e < 3; ++e) {
            const Key a = key(t[e]), b = key(t[(e + 1) % 3]);
            if (a == b) continue;
            if (a < b)
                ++uses[{a, b}];
            else
                --uses[{b, a}];
        }
    for (const auto& [edge, n] : uses)
        if (n != 0) return false;
    return true;
}

TEST(MeshBridge, ClosedOperandsRunEveryEdgeAsOftenEachWay) {
    const Soup box = tessik::test::box_soup({0, 0, 0}, {1, 1, 1});
    Soup missing = box;
    missing.pop_back();
    Soup flipped = box;
    std::swap(flipped[0][1], flipped[0][2]);
    Soup collapsed = box;
    collapsed.push_back({box[0][0], box[0][0], box[0][1]});
    Soup signed_zero = box;
    for (Tri& t : signed_zero)
        for (Point3& p : t)
            if (p[0] == 0.0 && &t == &signed_zero[0]) p[0] = -0.0;
    Soup pinched = box; // a second box sharing the first one's edge from (1, 1, 0) to (1, 1, 1)
    for (const Tri& t : tessik::test::box_soup({1, 1, 0}, {2, 2, 1})) pinched.push_back(t);
    Soup t_junction = box; // one triangle's edge split at its midpoint on one side only
    {
        const Tri t = t_junction[0];
        const Point3 m{(t[0][0] + t[1][0]) / 2, (t[0][1] + t[1][1]) / 2, (t[0][2] + t[1][2]) / 2};
        t_junction[0] = {t[0], m, t[2]};
        t_junction.push_back({m, t[1], t[2]});
    }
    struct Case {
        const char* name;
        const Soup* soup;
        bool closed;
    };
    for (const Case& c : {Case{"box", &box, true}, Case{"a triangle missing", &missing, false},
                          Case{"a triangle flipped", &flipped, false},
                          Case{"a collapsed triangle added", &collapsed, true},
                          Case{"a corner at -0.0 in one triangle", &signed_zero, true},
                          Case{"two boxes pinched at an edge", &pinched, true},
                          Case{"a T-junction", &t_junction, false}}) {
        EXPECT_EQ(arrangement::boolean::edges_balanced(*c.soup), c.closed) << c.name;
        EXPECT_EQ(balanced_reference(*c.soup), c.closed) << c.name;
    }
    EXPECT_TRUE(arrangement::boolean::edges_balanced(Soup{}));

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coordinate(0, 2), count(1, 12);
    int closed = 0;
    for (int round = 0; round < 2000; ++round) {
        // Triangles in pairs, the second the first reversed, then one pair member dropped or
        // flipped now and then: closed and open soups both occur.
        Soup soup;
        const int pairs = count(rng);
        for (int k = 0; k < pairs; ++k) {
            Tri t;
            for (Point3& p : t)
                for (double& x : p) x = coordinate(rng) == 0 && rng() % 2 ? -0.0 : coordinate(rng);
            soup.push_back(t);
            soup.push_back({t[0], t[2], t[1]});
        }
        if (rng() % 3 == 0) soup.erase(soup.begin() + long(rng() % soup.size()));
        if (rng() % 3 == 0) std::swap(soup[rng() % soup.size()][1], soup[rng() % soup.size()][2]);
        const bool expected = balanced_reference(soup);
        closed += expected;
        ASSERT_EQ(arrangement::boolean::edges_balanced(soup), expected) << "round " << round;
    }
    EXPECT_GT(closed, 200);
    EXPECT_LT(closed, 1800);
}

// The kernel's closure test of a mesh reads its vertices once each; it must answer what the
// balance of the mesh's soup answers on every mesh, whatever its indices and coordinates.
TEST(MeshBridge, ClosedOperandAnswersAsTheBalanceOfTheMeshSoup) {
    const auto soup_answer = [](const Mesh& m) {
        return arrangement::boolean::edges_balanced(mesh_bridge::mesh_to_tris(m));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Mesh box = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const auto with = [&](auto change) {
        Mesh m = box;
        change(m);
        return m;
    };
    struct Case {
        const char* name;
        Mesh mesh;
        bool closed;
    };
    const Case cases[] = {
        {"box", box, true},
        {"a triangle missing", with([](Mesh& m) { m.indices.resize(m.indices.size() - 3); }),
         false},
        {"an index past the positions drops its triangle",
         with([](Mesh& m) { m.indices[4] = std::uint32_t(m.vertex_count()); }), false},
        {"a vertex that is not finite drops its triangles",
         with([&](Mesh& m) { m.positions[1] = nan; }), false},
        {"an unused vertex that is not finite", with([&](Mesh& m) {
             m.positions.insert(m.positions.end(), {nan, 0, 0});
         }),
         true},
        {"a second vertex equal to the first below the grid", with([](Mesh& m) {
             m.positions.insert(m.positions.end(),
                                {m.positions[0] + 1e-7f, m.positions[1], m.positions[2]});
             m.indices[0] = std::uint32_t(m.vertex_count() - 1);
         }),
         true},
        {"a second vertex at -0.0 for the first", with([](Mesh& m) {
             m.positions.insert(m.positions.end(), {-0.0f, -0.0f, -0.0f});
             for (std::size_t i = 0; i < m.indices.size(); i += 3)
                 if (m.positions[3 * m.indices[i]] == 0.0f &&
                     m.positions[3 * m.indices[i] + 1] == 0.0f &&
                     m.positions[3 * m.indices[i] + 2] == 0.0f) {
                     m.indices[i] = std::uint32_t(m.vertex_count() - 1);
                     break;
                 }
         }),
         true},
        {"a collapsed triangle added", with([](Mesh& m) {
             m.indices.insert(m.indices.end(), {0, 0, 1});
         }),
         true},
        {"an incomplete triple left over", with([](Mesh& m) { m.indices.push_back(0); }), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(soup_answer(c.mesh), c.closed) << c.name;
        EXPECT_EQ(mesh_bridge::closed_operand(c.mesh), c.closed) << c.name;
    }
    EXPECT_TRUE(mesh_bridge::closed_operand(Mesh{}));

    // Random meshes over a few shared vertices, some of them one another below the grid, at
    // -0.0, not finite, or named past the positions: closed and open meshes both occur.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coordinate(0, 2), count(1, 10);
    int closed = 0;
    for (int round = 0; round < 2000; ++round) {
        Mesh m;
        const int vertices = 4 + int(rng() % 6);
        for (int v = 0; v < vertices; ++v)
            for (int c = 0; c < 3; ++c) {
                float x = float(coordinate(rng));
                if (rng() % 12 == 0) x += 1e-7f;
                if (x == 0.0f && rng() % 3 == 0) x = -0.0f;
                if (rng() % 150 == 0) x = nan;
                m.positions.push_back(x);
            }
        const int pairs = count(rng);
        for (int k = 0; k < pairs; ++k) {
            std::uint32_t t[3];
            for (std::uint32_t& i : t) i = std::uint32_t(rng() % std::uint32_t(vertices + 1));
            m.indices.insert(m.indices.end(), {t[0], t[1], t[2], t[0], t[2], t[1]});
        }
        if (rng() % 3 == 0) {
            const std::size_t at = 3 * (rng() % (m.indices.size() / 3));
            m.indices.erase(m.indices.begin() + long(at), m.indices.begin() + long(at) + 3);
        }
        if (rng() % 3 == 0) {
            const std::size_t at = 3 * (rng() % (m.indices.size() / 3));
            std::swap(m.indices[at + 1], m.indices[at + 2]);
        }
        if (round % 2 == 1) {
            // As a soup: every corner its own vertex (and an unused one or two past them), an
            // index past the positions still past them.
            Mesh soup;
            const std::size_t past = m.indices.size() + 2;
            for (const std::uint32_t i : m.indices) {
                if (i >= std::uint32_t(vertices)) {
                    soup.indices.push_back(std::uint32_t(past));
                    continue;
                }
                soup.indices.push_back(std::uint32_t(soup.vertex_count()));
                soup.positions.insert(soup.positions.end(), m.positions.begin() + 3 * i,
                                      m.positions.begin() + 3 * i + 3);
            }
            while (soup.vertex_count() < past) soup.positions.insert(soup.positions.end(), 3, 0.0f);
            m = std::move(soup);
        }
        const bool expected = soup_answer(m);
        closed += expected;
        ASSERT_EQ(mesh_bridge::closed_operand(m), expected) << "round " << round;
    }
    EXPECT_GT(closed, 200);
    EXPECT_LT(closed, 1800);
}

} // namespace
