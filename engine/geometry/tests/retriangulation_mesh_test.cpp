// Cavity insertion into the re-triangulation mesh: inside, on an inner edge, on the outline, at
// a vertex and outside; pieces keep the source orientation; the staged id tests agree with the
// rationals, and their prepared form with them; the box memo of triangles set by hand; the vertex
// ids.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kernel/fixed.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "kernel/retriangulate_recover/constraints.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::retriangulate;

struct Square {
    Interner in;
    Mesh2d mesh;
    std::uint32_t id(double x, double y) { return in.intern(Explicit{{x, y, 0}}); }
    Square() {
        const std::uint32_t a = id(0, 0), b = id(4, 0), c = id(4, 4), d = id(0, 4);
        mesh.axis = 2;
        mesh.orientation = Sign::Positive;
        mesh.tris = {{a, b, c}, {a, c, d}};
    }
    void expect_consistent() {
        for (const auto& [u, v, w] : mesh.tris)
            EXPECT_EQ(orient2d_v(in, u, v, w, mesh.axis), mesh.orientation);
    }
};

TEST(RetriangulationMesh, InsertionCases) {
    struct Case {
        double x, y;
        std::size_t triangles;
    };
    const Case cases[] = {
        {1, 3, 4}, // inside one triangle: three pieces
        {2, 2, 4}, // on the shared diagonal: two become four
        {2, 0, 3}, // on the outline: one becomes two
        {4, 4, 2}, // an existing vertex: unchanged
        {9, 9, 2}, // outside: unchanged
    };
    for (const Case& c : cases) {
        Square s;
        // An implicit point for the shared diagonal's midpoint, the others explicit.
        const std::uint32_t p =
            c.x == 2 && c.y == 2
                ? s.in.intern(Lpi{{2, 2, -1}, {2, 2, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
                : s.id(c.x, c.y);
        insert_point(s.mesh, s.in, p);
        EXPECT_EQ(s.mesh.tris.size(), c.triangles) << c.x << "," << c.y;
        s.expect_consistent();
    }
}

TEST(RetriangulationMesh, ManyPointsKeepOrientationAndTheBoxTestRejectsNothingNeeded) {
    Square s;
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> c(1, 63);
    for (int i = 0; i < 120; ++i) insert_point(s.mesh, s.in, s.id(c(rng) / 16.0, c(rng) / 16.0));
    s.expect_consistent();
    // Every interned point is a vertex: it lies inside the square.
    std::set<std::uint32_t> vertices;
    for (const auto& t : s.mesh.tris) vertices.insert(t.begin(), t.end());
    EXPECT_EQ(vertices.size(), s.in.size());
    EXPECT_FALSE(s.mesh.approx.empty());
}

TEST(RetriangulationMesh, StagedIdTestsMatchTheRationals) {
    Interner in;
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> c(-4, 4);
    for (int i = 0; i < 200; ++i) {
        const Point3 p = {c(rng) * 0.5, c(rng) * 0.5, c(rng) * 0.5};
        if (i % 2)
            in.intern(Explicit{p});
        else
            in.intern(Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
    }
    const auto& pts = in.points();
    for (std::uint32_t i = 0; i + 2 < in.size(); ++i) {
        EXPECT_EQ(cmp_lex_v(in, i, i + 1), rational::cmp_lex(pts[i], pts[i + 1]));
        EXPECT_EQ(orient2d_v(in, i, i + 1, i + 2, 1),
                  rational::orient2d_3i(pts[i], pts[i + 1], pts[i + 2], 1));
    }
    EXPECT_EQ(projection_axis({0, 0, 0}, {1, 1, 1}, {2, 2, 2}).first, DEGENERATE_AXIS);
}

// The orientation prepared for one segment gives every answer orient2d_v gives, and charges the
// budget the same units: on explicit and line-plane points on a half grid with many exact zeros,
// and on thirds rounded to 2^-30 written three ways, where the interval filter leaves collinear
// triples to the fixed-width lambdas (kept per segment) and past them.
TEST(RetriangulationMesh, PreparedSegmentOrientationIsOrient2dV) {
    std::mt19937_64 rng(11);
    const auto check = [](const Interner& in, int& zeros, int& fixed_stage) {
        for (std::uint32_t a = 0; a + 1 < in.size(); a += 3) {
            const std::uint32_t b = a + 1;
            const SegmentOrient on_ab(in, a, b, 2);
            for (std::uint32_t r = 0; r < in.size(); ++r) {
                const std::uint64_t before = budget::COUNT;
                const Sign full = orient2d_v(in, a, b, r, 2);
                const std::uint64_t charged = budget::COUNT - before;
                const Sign prepared = on_ab(r);
                EXPECT_EQ(prepared, full) << a << " " << b << " " << r;
                EXPECT_EQ(full,
                          rational::orient2d_3i(in.points()[a], in.points()[b], in.points()[r], 2));
                EXPECT_EQ(budget::COUNT - before - charged, charged) << a << " " << b << " " << r;
                zeros += full == Sign::Zero;
                fixed_stage += interval::orient2d_from_lam_iv(in.boxes()[a], in.boxes()[b],
                                                              in.boxes()[r], 2) == UNDECIDED &&
                               in.lambda(a) && in.lambda(b) && in.lambda(r);
            }
        }
    };
    Interner halves;
    std::uniform_int_distribution<int> c(-2, 2);
    for (int i = 0; i < 60; ++i) {
        const Point3 p = {c(rng) * 0.5, c(rng) * 0.5, 0.5};
        if (i % 3)
            halves.intern(Explicit{p});
        else
            halves.intern(
                Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
    }
    int zeros = 0, fixed_stage = 0;
    check(halves, zeros, fixed_stage);
    EXPECT_GT(zeros, 0);

    Interner thirds;
    std::uniform_int_distribution<int> t(-4, 4);
    const auto on_grid = [](double v) { return std::ldexp(std::round(std::ldexp(v, 30)), -30); };
    for (int i = 0; i < 75; ++i) {
        const Point3 p = {on_grid(t(rng) / 3.0), on_grid(t(rng) / 3.0), 0.5};
        if (i % 3 == 0)
            thirds.intern(Explicit{p});
        else if (i % 3 == 1)
            thirds.intern(
                Lpi{p, {p[0] + 0.25, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
        else
            thirds.intern(Tpi{{Point3{0, 0, 0.5}, Point3{1, 0, 0.5}, Point3{0, 1, 0.5}, p,
                               Point3{p[0], p[1] + 1, p[2]}, Point3{p[0], p[1], p[2] + 1}, p,
                               Point3{p[0] + 1, p[1], p[2]}, Point3{p[0], p[1] + 0.25, p[2] + 1}}});
    }
    zeros = fixed_stage = 0;
    check(thirds, zeros, fixed_stage);
    EXPECT_GT(zeros, 0);
    EXPECT_GT(fixed_stage, 20);
}

// The id tests past their filters take each point's rationals from the interner. They must
// give the exact sign and charge the budget exactly what the tests on the points themselves
// charge, for points far off every fixed-width grid (where only the rationals decide), equal
// points written apart, and collinear triples.
TEST(RetriangulationMesh, InternedExactStagesAnswerAndChargeAsThePointTests) {
    budget::load_values(budget::ThreadValues{});
    Interner in;
    std::mt19937_64 rng(23);
    std::uniform_int_distribution<int> c(-3, 3);
    for (int i = 0; i < 90; ++i) {
        // Thirds and tiny offsets put the inputs on no binary grid a fixed width reaches.
        const double tiny = i % 5 == 0 ? 1e-30 : 0.0;
        const Point3 p = {c(rng) / 3.0 + tiny, c(rng) / 3.0, 0.5};
        if (i % 3 == 0)
            in.intern(Explicit{p});
        else if (i % 3 == 1)
            in.intern(Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
        else
            in.intern(Tpi{{Point3{0, 0, 0.5}, Point3{1, 0, 0.5}, Point3{0, 1, 0.5}, p,
                           Point3{p[0], p[1] + 1, p[2]}, Point3{p[0], p[1], p[2] + 1}, p,
                           Point3{p[0] + 1, p[1], p[2]}, Point3{p[0], p[1] + 0.25, p[2] + 1}}});
    }
    const auto& pts = in.points();
    const auto& boxes = in.boxes();
    // The stages as they run on the points, with nothing cached beyond the interner's boxes.
    const auto orient_on_points = [&](std::uint32_t a, std::uint32_t b, std::uint32_t r) {
        if (is_explicit(pts[a]) && is_explicit(pts[b]) && is_explicit(pts[r]))
            return predicates::orient2d(pts[a], pts[b], pts[r], 2);
        std::uint8_t s = interval::orient2d_from_lam_iv(boxes[a], boxes[b], boxes[r], 2);
        if (s != UNDECIDED) return static_cast<Sign>(s);
        const auto la = fixed::cached_lambda(pts[a]), lb = fixed::cached_lambda(pts[b]),
                   lr = fixed::cached_lambda(pts[r]);
        if (la && lb && lr) {
            s = fixed::orient2d_from_lam(*la, *lb, *lr, 2);
            if (s != UNDECIDED) return static_cast<Sign>(s);
        }
        return predicates::orient2d_any(pts[a], pts[b], pts[r], 2);
    };
    const auto cmp_on_points = [&](std::uint32_t a, std::uint32_t b) {
        std::uint8_t s = interval::cmp_lex_from_lam_iv(boxes[a], boxes[b]);
        if (s != UNDECIDED) return static_cast<Sign>(s);
        const auto la = fixed::cached_lambda(pts[a]), lb = fixed::cached_lambda(pts[b]);
        if (la && lb) {
            s = fixed::cmp_lex_from_lam(*la, *lb);
            if (s != UNDECIDED) return static_cast<Sign>(s);
        }
        s = interval::cmp_lex(pts[a], pts[b]);
        if (s != UNDECIDED) return static_cast<Sign>(s);
        budget::tick();
        s = fixed::cmp_lex(pts[a], pts[b]);
        if (s != UNDECIDED) return static_cast<Sign>(s);
        return rational::cmp_lex(pts[a], pts[b]);
    };
    const auto charged = [](auto&& ask) {
        const std::uint64_t before = budget::COUNT;
        const Sign s = ask();
        return std::pair{s, budget::COUNT - before};
    };
    int escalated = 0, zeros = 0;
    const auto n = std::min<std::uint32_t>(static_cast<std::uint32_t>(in.size()), 28);
    for (std::uint32_t a = 0; a < n; ++a)
        for (std::uint32_t b = 0; b < n; ++b) {
            if (b == a) continue;
            const auto [lex, lex_units] = charged([&] { return cmp_lex_v(in, a, b); });
            const auto [lex_want, lex_want_units] = charged([&] { return cmp_on_points(a, b); });
            EXPECT_EQ(lex, lex_want) << a << " " << b;
            EXPECT_EQ(lex, rational::cmp_lex(pts[a], pts[b]));
            EXPECT_EQ(lex_units, lex_want_units) << a << " " << b;
            for (std::uint32_t r = b + 1; r < n; ++r) {
                if (r == a) continue;
                const auto [got, got_units] = charged([&] { return orient2d_v(in, a, b, r, 2); });
                const auto [want, want_units] = charged([&] { return orient_on_points(a, b, r); });
                EXPECT_EQ(got, want) << a << " " << b << " " << r;
                EXPECT_EQ(got, rational::orient2d_3i(pts[a], pts[b], pts[r], 2));
                EXPECT_EQ(got_units, want_units) << a << " " << b << " " << r;
                escalated += got_units > 0;
                zeros += got == Sign::Zero;
            }
        }
    EXPECT_GT(escalated, 20) << escalated;
    EXPECT_GT(zeros, 0);
    // Interning equal points written apart keeps one id.
    const Point3 p = {1 / 3.0, -2 / 3.0, 0.5};
    const std::uint32_t first =
        in.intern(Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
    EXPECT_EQ(
        in.intern(Lpi{p, {p[0], p[1] - 0.3, p[2] + 2}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}}),
        first);
    EXPECT_EQ(in.intern(Explicit{p}), first);
}

// The interner keeps what the stages past the interval filter found, by ordered triple and axis.
// Asked again, in each of the six orders of three points and along two axes, through orient2d_v
// and through a prepared segment, every question gets the exact sign and charges the budget what
// it charged the first time: on points of a 2^-30 grid near one line (where the fixed-width stage
// decides the near-collinear triples, zero or not) and on points off every grid (where only the
// charged rationals do).
TEST(RetriangulationMesh, KeptOrientationsAnswerEveryOrderAndAxisAsAskedFirst) {
    budget::load_values(budget::ThreadValues{});
    const auto on_grid = [](double v) { return std::ldexp(std::round(std::ldexp(v, 30)), -30); };
    for (const bool off_grid : {false, true}) {
        Interner in;
        std::mt19937_64 rng(off_grid ? 29 : 31);
        std::uniform_int_distribution<int> c(-3, 3), step(-1, 1);
        for (int i = 0; i < 36; ++i) {
            // Near the line y = x / 3, a grid step or none away from it.
            const double x =
                off_grid ? c(rng) / 3.0 + (i % 4 == 0 ? 1e-30 : 0.0) : on_grid(c(rng) / 3.0);
            const double y = off_grid ? x / 3.0 : on_grid(x / 3.0) + std::ldexp(step(rng), -30);
            const Point3 p = {x, y, 0.5};
            if (i % 3 == 0) {
                in.intern(Explicit{p});
            } else {
                // Written as a line through far points, so that the interval boxes are wide
                // enough to leave the near-collinear triples to the later stages.
                const double far = std::ldexp(1.0, 20);
                in.intern(Lpi{{p[0] - far / 4, p[1], p[2] - far},
                              {p[0] + far / 4, p[1], p[2] + far},
                              {0, 0, 0.5},
                              {1, 0, 0.5},
                              {0, 1, 0.5}});
            }
        }
        const auto& pts = in.points();
        const auto charged = [](auto&& ask) {
            const std::uint64_t before = budget::COUNT;
            const Sign s = ask();
            return std::pair{s, budget::COUNT - before};
        };
        int kept = 0, escalated = 0, nonzero = 0;
        const auto n = static_cast<std::uint32_t>(in.size());
        for (const std::uint8_t axis : {std::uint8_t{2}, std::uint8_t{0}})
            for (std::uint32_t a = 0; a < n; ++a)
                for (std::uint32_t b = a + 1; b < n; ++b)
                    for (std::uint32_t r = b + 1; r < n; r += 2) {
                        const std::uint32_t orders[6][3] = {{a, b, r}, {b, r, a}, {r, a, b},
                                                            {b, a, r}, {a, r, b}, {r, b, a}};
                        const Sign exact = rational::orient2d_3i(pts[a], pts[b], pts[r], axis);
                        for (int k = 0; k < 6; ++k) {
                            const auto [p, q, t] = orders[k];
                            const Sign want = k < 3 ? exact : flip(exact);
                            const auto [first, first_units] =
                                charged([&] { return orient2d_v(in, p, q, t, axis); });
                            const auto [again, again_units] =
                                charged([&] { return orient2d_v(in, p, q, t, axis); });
                            const SegmentOrient on_pq(in, p, q, axis);
                            const auto [prepared, prepared_units] =
                                charged([&] { return on_pq(t); });
                            EXPECT_EQ(first, want) << p << " " << q << " " << t;
                            EXPECT_EQ(again, want) << p << " " << q << " " << t;
                            EXPECT_EQ(prepared, want) << p << " " << q << " " << t;
                            EXPECT_EQ(again_units, first_units) << p << " " << q << " " << t;
                            EXPECT_EQ(prepared_units, first_units) << p << " " << q << " " << t;
                            const bool known = in.kept_orientation(p, q, t, axis).has_value();
                            kept += known;
                            nonzero += known && want != Sign::Zero;
                            escalated += first_units > 0;
                        }
                    }
        if (off_grid) {
            EXPECT_GT(escalated, 20);
        } else {
            EXPECT_GT(nonzero, 20);
        }
    }
}

// The scans' box memo is only as good as its match with the triangles: once a mesh's triangles
// are set by hand (in the reverse order, so every entry is of another triangle), the scans make
// each entry again, and a channel is that of a mesh given the same triangles with no memo at all;
// so are the insertions after the triangles are set by hand once more (turned by seven places).
TEST(RetriangulationMesh, ScansRemakeTheBoxesOfTrianglesSetByHand) {
    Square s;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> c(1, 63);
    for (int i = 0; i < 60; ++i) insert_point(s.mesh, s.in, s.id(c(rng) / 16.0, c(rng) / 16.0));
    // The ends of a channel well inside the square, so the box test has triangles to pass over.
    const std::uint32_t a = s.id(0.78125, 1.21875), b = s.id(2.28125, 2.71875);
    insert_point(s.mesh, s.in, a);
    insert_point(s.mesh, s.in, b);
    ASSERT_GT(s.mesh.tris.size(), 64u);
    ASSERT_EQ(s.mesh.boxes.at.size(), s.mesh.tris.size());
    std::reverse(s.mesh.tris.begin(), s.mesh.tris.end());
    Mesh2d fresh;
    fresh.axis = s.mesh.axis;
    fresh.orientation = s.mesh.orientation;
    fresh.tris = s.mesh.tris;
    const auto channel = retriangulate_recover::constraints::crossed_channel(s.mesh, s.in, a, b);
    EXPECT_FALSE(channel.empty());
    EXPECT_EQ(channel, retriangulate_recover::constraints::crossed_channel(fresh, s.in, a, b));
    std::rotate(s.mesh.tris.begin(), s.mesh.tris.begin() + 7, s.mesh.tris.end());
    std::rotate(fresh.tris.begin(), fresh.tris.begin() + 7, fresh.tris.end());
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t p = s.id((c(rng) + 0.5) / 16.0, (c(rng) + 0.5) / 16.0);
        insert_point(s.mesh, s.in, p);
        insert_point(fresh, s.in, p);
        ASSERT_EQ(s.mesh.tris, fresh.tris) << i;
    }
    s.expect_consistent();
}

// The vertex ids are the ascending distinct corners, over a dense and a sparse range of ids, and
// are made again when the triangles change.
TEST(RetriangulationMesh, VertexIdsAreTheAscendingDistinctCorners) {
    using Tris = std::vector<std::array<std::uint32_t, 3>>;
    const Tris cases[] = {
        {{4, 5, 6}, {6, 5, 7}, {4, 7, 9}},
        {{0, 1000000, 3}, {3, 1000000, 70}},
        {{63, 64, 65}, {127, 128, 0}},
        {{2, 2, 2}},
    };
    Mesh2d mesh;
    for (const Tris& tris : cases) {
        mesh.tris = tris;
        std::set<std::uint32_t> expected;
        for (const auto& t : tris) expected.insert(t.begin(), t.end());
        const auto ids = vertex_ids(mesh);
        EXPECT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.end()),
                  std::vector<std::uint32_t>(expected.begin(), expected.end()));
    }
}

// Removal keeps the other triangles in order and the box memo beside them: every kind of removal
// list against the plain loop that removes an entry where the next listed index names it (lists
// out of order, repeated or past the end included).
TEST(RetriangulationMesh, ReplacedTrianglesKeepTheirOrderAndTheirBoxes) {
    using Tri = std::array<std::uint32_t, 3>;
    const auto plain = [](std::vector<Tri> tris, const std::vector<std::size_t>& gone) {
        std::vector<Tri> out;
        std::size_t next = 0;
        for (std::size_t i = 0; i < tris.size(); ++i) {
            if (next < gone.size() && gone[next] == i) {
                ++next;
                continue;
            }
            out.push_back(tris[i]);
        }
        return out;
    };
    const std::vector<std::vector<std::size_t>> cases = {
        {},        {0},          {7},    {3},       {0, 1, 2},
        {5, 6, 7}, {1, 3, 5, 7}, {0, 7}, {2, 3, 6}, {0, 1, 2, 3, 4, 5, 6, 7},
        {4, 2},    {3, 3, 5},    {6, 9}, {9},
    };
    const std::vector<Tri> added = {{100, 101, 102}, {103, 104, 105}};
    for (const auto& gone : cases) {
        Mesh2d mesh;
        for (std::uint32_t i = 0; i < 8; ++i) mesh.tris.push_back({3 * i, 3 * i + 1, 3 * i + 2});
        mesh.boxes.at.resize(mesh.tris.size());
        for (std::size_t i = 0; i < mesh.tris.size(); ++i) mesh.boxes.at[i].tri = mesh.tris[i];
        std::vector<Tri> want = plain(mesh.tris, gone);
        want.insert(want.end(), added.begin(), added.end());
        replace_triangles(mesh, gone, added);
        EXPECT_EQ(mesh.tris, want) << ::testing::PrintToString(gone);
        ASSERT_EQ(mesh.boxes.at.size(), mesh.tris.size()) << ::testing::PrintToString(gone);
        for (std::size_t i = 0; i + added.size() < mesh.tris.size(); ++i)
            EXPECT_EQ(mesh.boxes.at[i].tri, mesh.tris[i]) << ::testing::PrintToString(gone);
    }
    // A memo out of step with the triangles is dropped, not shifted.
    Mesh2d stale;
    stale.tris = {{0, 1, 2}, {3, 4, 5}};
    stale.boxes.at.resize(1);
    replace_triangles(stale, std::vector<std::size_t>{0}, added);
    EXPECT_TRUE(stale.boxes.at.empty());
    // A copy of a mesh keeps its memo's size, every entry stale: its corners would point into the
    // rounded points of the mesh it was copied from.
    Mesh2d copied;
    copied.tris = {{0, 1, 2}, {3, 4, 5}};
    copied.boxes.at.resize(2);
    copied.boxes.at[0].tri = copied.tris[0];
    copied.boxes.at[0].known = true;
    const Mesh2d copy = copied;
    ASSERT_EQ(copy.boxes.at.size(), 2u);
    EXPECT_NE(copy.boxes.at[0].tri, copy.tris[0]);
    EXPECT_FALSE(copy.boxes.at[0].known);
}

// The counted uses answer as a scan of the triangles does, through random replacements over a
// small pool of ids (shared vertices, triangles with a repeated corner, removal lists out of
// order, repeated or past the end), so vertices and edges keep coming and going: counted from
// the start, and counted only once the mesh grows past a size, as a triangulation counts them.
TEST(RetriangulationMesh, CountedUsesAnswerAsTheTrianglesDo) {
    for (const bool from_start : {true, false}) {
        using Tri = std::array<std::uint32_t, 3>;
        std::mt19937 rng(7);
        const auto pick = [&](std::uint32_t n) {
            return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
        };
        const auto random_tri = [&]() -> Tri {
            const std::uint32_t base = 40;
            Tri t{base + pick(12), base + pick(12), base + pick(12)};
            if (pick(6) == 0) t[1] = t[0];
            return t;
        };
        Mesh2d mesh;
        for (int i = 0; i < 6; ++i) mesh.tris.push_back(random_tri());
        if (from_start)
            index_uses(mesh);
        else
            mesh.count_uses_above = 8;
        for (int step = 0; step < 400; ++step) {
            std::vector<std::size_t> gone;
            const std::size_t n = mesh.tris.size();
            for (std::size_t i = 0; i < n; ++i)
                if (pick(4) == 0) gone.push_back(i);
            if (pick(8) == 0 && !gone.empty()) std::swap(gone.front(), gone.back());
            if (pick(8) == 0 && !gone.empty()) gone.push_back(gone.back());
            if (pick(8) == 0) gone.push_back(n + pick(3));
            std::vector<Tri> added;
            for (std::uint32_t k = pick(n < 4 ? 6 : 4); k > 0; --k) added.push_back(random_tri());
            replace_triangles(mesh, gone, added);

            std::set<std::uint32_t> corners;
            for (const Tri& t : mesh.tris) corners.insert(t.begin(), t.end());
            const auto ids = vertex_ids(mesh);
            ASSERT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.end()),
                      std::vector<std::uint32_t>(corners.begin(), corners.end()))
                << "step " << step;
            for (std::uint32_t u = 38; u < 54; ++u)
                for (std::uint32_t v = 38; v < 54; ++v)
                    ASSERT_EQ(has_edge(mesh, u, v), retriangulate_audit::present(mesh.tris, u, v))
                        << "step " << step << ": " << u << ", " << v;
        }
        // The uncounted mesh grew past its size and has counted since.
        EXPECT_TRUE(mesh.uses.on);
    }
}

} // namespace
