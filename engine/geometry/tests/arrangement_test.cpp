// The binary and N-operand arrangements: the input gate, unsplit and shared vertices, components
// and near bands, coplanar flags, the budget stops, and the tiling of both operands' surfaces by
// the pieces (exact areas per source triangle, every intersection segment a chain of edges on
// both sides, nothing left unhonoured) for cube pairs, degenerate pairs and random closed soups.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "arrangement_fixtures.hpp"
#include "kernel/arrangement.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/tritri.hpp"
#include "stand_ins.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::arrangement;
namespace fx = tessik::test::arrangement;

// Both hooks load default budget values, so a cap set by one test can't leak into the next one run
// on the same thread, even when a fatal assertion ends the test early.
class Arrange : public ::testing::Test {
protected:
    void SetUp() override { budget::load_values(budget::ThreadValues{}); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }

    // Loads a whole fresh set of values in which only the operation cap differs from the default.
    // It replaces whatever was loaded before, so a later call doesn't build on an earlier one.
    static void cap(std::uint64_t units) {
        budget::ThreadValues v;
        v.op_cap = units;
        budget::load_values(v);
    }
};

const Tri FLAT = {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}};

// The refused value: nothing at all, and non-conforming.
void expect_refused(const Arrangement& r) {
    // An empty result alone would not identify a refusal. The count of 1 in nonconforming marks
    // it, and the empty near_bands sets it apart from a budget stop, which still reports its band.
    EXPECT_EQ(r.interner.size(), 0u);
    EXPECT_TRUE(r.a_tris.empty());
    EXPECT_TRUE(r.b_tris.empty());
    EXPECT_TRUE(r.b_components.empty());
    EXPECT_TRUE(r.near_bands.empty());
    EXPECT_TRUE(r.a_coplanar.empty());
    EXPECT_TRUE(r.f64_cache.empty());
    EXPECT_EQ(r.nonconforming, 1u);
}

TEST_F(Arrange, TheInputGateAcceptsTwoToThe128AndNothingBeyond) {
    const double limit = 0x1p128;
    // The next double above 2^128. Testing both neighbours pins the bound as inclusive to the last
    // bit.
    const double over = std::nextafter(limit, std::numeric_limits<double>::infinity());
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only the z of the third corner varies and every other coordinate is 0 or 1, so x alone
    // decides whether the gate lets the soup through.
    const auto with = [](double x) { return Soup{{{{0, 0, 0}, {1, 0, 0}, {0, 1, x}}}}; };
    const Soup plain = fx::unit_cube({5, 5, 5});

    // Both signs are tried because the bound is on magnitude. The two triangles share the edge
    // from (0,0,0) to (1,0,0) and otherwise lie apart, so A stays one piece.
    const Arrangement ok = binary::arrange(with(limit), with(-limit));
    EXPECT_EQ(ok.nonconforming, 0u);
    EXPECT_EQ(ok.a_tris.size(), 1u);
    for (const double bad : {over, -over, inf, -inf, nan}) {
        SCOPED_TRACE(bad);
        expect_refused(binary::arrange(with(bad), plain));
        expect_refused(binary::arrange(plain, with(bad)));
        // The bad coordinate sits in the last component here, and in the last operand below, so a
        // gate that looked only at the first entry would be caught. One bad entry refuses the
        // whole call, the good operands included.
        const Soup comps[] = {plain, with(bad)};
        expect_refused(binary::arrange_components(plain, comps));
        const Soup ops[] = {plain, plain, with(bad)};
        const ManyArrangement many = arrange_many(ops);
        EXPECT_EQ(many.interner.size(), 0u);
        // A refused N-operand result still has one list per operand, each of them empty, so
        // indexing by operand stays valid.
        EXPECT_EQ(many.pieces.size(), 3u);
        EXPECT_TRUE(std::ranges::all_of(many.pieces, [](const auto& p) { return p.empty(); }));
        EXPECT_EQ(many.nonconforming, 1u);
    }
}

TEST_F(Arrange, DisjointOperandsComeOutUnsplitWithSharedVerticesOnce) {
    // B shares A's corner (4, 0, 0) and meets A nowhere else.
    const Soup a = {FLAT};
    // All of B has x >= 4, and only its first corner lies on A's plane z = 0, so the contact is
    // that single point.
    const Soup b = {{{{4, 0, 0}, {9, 0, 9}, {9, 9, 9}}}};
    const Arrangement r = binary::arrange(a, b);
    ASSERT_EQ(r.a_tris.size(), 1u);
    ASSERT_EQ(r.b_tris.size(), 1u);
    EXPECT_EQ(r.a_tris[0], (Piece{0, 1, 2}));
    // The shared corner keeps A's id; B's own corners come after A's.
    EXPECT_EQ(r.b_tris[0], (Piece{1, 3, 4}));
    // Three corners each, less the shared one: 3 + 3 - 1 = 5. The cache of doubles has one entry
    // per interned point.
    EXPECT_EQ(r.interner.size(), 5u);
    EXPECT_EQ(r.f64_cache.size(), 5u);
    EXPECT_EQ(r.a_coplanar, std::vector<std::uint8_t>{0});
    EXPECT_EQ(r.b_coplanar, std::vector<std::uint8_t>{0});
    EXPECT_EQ(r.b_components, std::vector<std::size_t>{0});
    EXPECT_EQ(r.nonconforming, 0u);
    EXPECT_FALSE(r.tripped);
}

TEST_F(Arrange, ComponentsAndNearBandsFollowTheCutters) {
    const Soup a = fx::unit_cube();
    // An empty cutter: A unsplit, one near band.
    const Arrangement alone = binary::arrange(a, {});
    EXPECT_EQ(alone.a_tris.size(), 12u);
    EXPECT_TRUE(alone.b_tris.empty());
    ASSERT_EQ(alone.near_bands.size(), 1u);
    EXPECT_EQ(alone.near_bands[0], NearBand::from_operands(a, {}));
    // Bands are counted per component: no components give no band, whereas the two-operand call
    // above always has its one cutter, even an empty one.
    EXPECT_TRUE(binary::arrange_components(a, {}).near_bands.empty());

    // Components of 2 and 3 triangles far from A and from each other.
    const Soup c0 = {{{{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}}, {{{10, 0, 1}, {11, 0, 1}, {10, 1, 1}}}};
    const Soup c1 = {{{{20, 0, 0}, {21, 0, 0}, {20, 1, 0}}},
                     {{{20, 0, 1}, {21, 0, 1}, {20, 1, 1}}},
                     {{{20, 0, 2}, {21, 0, 2}, {20, 1, 2}}}};
    // The third component is empty. It adds no entry to b_components, but it still gets its own
    // band, which keeps near_bands indexed by component.
    const Soup comps[] = {c0, c1, {}};
    const Arrangement r = binary::arrange_components(a, comps);
    EXPECT_EQ(r.b_components, (std::vector<std::size_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(r.b_coplanar.size(), 5u);
    ASSERT_EQ(r.near_bands.size(), 3u);
    EXPECT_EQ(r.near_bands[1], NearBand::from_operands(a, c1));
    EXPECT_EQ(r.near_bands[2], NearBand::from_operands(a, {}));
}

TEST_F(Arrange, ATrippedBudgetOnEntryEmitsNothingAndSaysSo) {
    // With no units at all the stop comes before any piece is emitted. The cap stays loaded for
    // the N-operand call further down as well.
    cap(0);
    const Arrangement r = binary::arrange(fx::unit_cube(), fx::unit_cube({0.5, 0.5, 0.5}));
    EXPECT_TRUE(r.a_tris.empty());
    EXPECT_TRUE(r.b_tris.empty());
    // The band is still present after a stop, and so is the list per operand in the N-operand
    // result; only the pieces are missing.
    EXPECT_EQ(r.near_bands.size(), 1u);
    EXPECT_TRUE(r.tripped);
    const Soup ops[] = {fx::unit_cube(), fx::unit_cube({0.5, 0.5, 0.5})};
    const ManyArrangement many = arrange_many(ops);
    EXPECT_EQ(many.pieces.size(), 2u);
    EXPECT_TRUE(many.pieces[0].empty());
    EXPECT_TRUE(many.tripped);
}

TEST_F(Arrange, OneOperandOrNoneIsLeftAsItIs) {
    const ManyArrangement none = arrange_many({});
    EXPECT_TRUE(none.pieces.empty());
    EXPECT_EQ(none.nonconforming, 0u);
    const Soup ops[] = {fx::unit_cube()};
    const ManyArrangement one = arrange_many(ops);
    ASSERT_EQ(one.pieces.size(), 1u);
    EXPECT_EQ(one.pieces[0].size(), 12u);
    // The 12 triangles name 36 corners, which intern to the cube's 8 distinct points.
    EXPECT_EQ(one.interner.size(), 8u);
}

// ---- The tiling properties -------------------------------------------------------------------

// Twice the signed area of a triangle of exact points in the projection dropping `axis`.
ExactRational area2(const rational::ExactPoint& a, const rational::ExactPoint& b,
                    const rational::ExactPoint& c, std::uint8_t axis) {
    // The two coordinates that are kept. For FLAT with z dropped the result has magnitude 4 * 4 -
    // 0 * 0 = 16, twice its area of 8. The sign depends on the order of the kept axes, so compare
    // only values taken with the same axis.
    const std::uint8_t u = axis_u(axis), v = axis_v(axis);
    return (b[u] - a[u]) * (c[v] - a[v]) - (b[v] - a[v]) * (c[u] - a[u]);
}

// Owns nothing: the soup and the arrangement's piece list must both outlive it. The ids in the
// pieces refer to the interner of that same arrangement.
struct Operand {
    std::span<const Tri> tris;
    const std::vector<Piece>& pieces;
};

// The source triangle of each piece: pieces come in source order, and every piece lies in its
// source triangle (on its plane, inside or on it in projection).
std::vector<std::vector<std::size_t>> attribute(const Interner& in, const Operand& op,
                                                std::string& failure) {
    std::vector<std::vector<std::size_t>> of(op.tris.size());
    // The cursor only moves forward and is not advanced after a match, so consecutive pieces can
    // share a source. With pieces 0 and 1 in triangle 0 and piece 2 in triangle 1, the result is
    // {{0, 1}, {2}}. A source passed over keeps an empty list.
    std::size_t s = 0;
    for (std::size_t k = 0; k < op.pieces.size(); ++k) {
        const auto inside = [&](std::size_t t) {
            const Tri& tri = op.tris[t];
            const auto [axis, sign] = retriangulate::projection_axis(tri[0], tri[1], tri[2]);
            // A degenerate source has no plane to test against, so it can't claim a piece;
            // expect_areas skips the same triangles.
            if (axis == retriangulate::DEGENERATE_AXIS) return false;
            for (const std::uint32_t id : op.pieces[k]) {
                const ImplicitPoint& p = in.points()[id];
                // Both tests are needed: a point straight above the triangle passes the projected
                // one, and a point elsewhere on the plane passes orient3d.
                if (predicates::orient3d(p, Explicit{tri[0]}, Explicit{tri[1]},
                                         Explicit{tri[2]}) != Sign::Zero ||
                    !coplanar::point_in_tri(p, tri, axis, sign))
                    return false;
            }
            // Testing the three corners is enough, since a triangle is convex and holds everything
            // between them.
            return true;
        };
        while (s < op.tris.size() && !inside(s)) ++s;
        if (s == op.tris.size()) {
            // The lists are incomplete from here on, so the caller must check failure before using
            // them. The string is written only in this case, and a gtest ASSERT is not possible in
            // a function that returns a value.
            failure = "piece " + std::to_string(k) + " lies in no later source triangle";
            return of;
        }
        of[s].push_back(k);
    }
    return of;
}

// The pieces of each source triangle cover it exactly once with its winding.
void expect_areas(const Interner& in, const Operand& op,
                  const std::vector<std::vector<std::size_t>>& of, const char* side) {
    // Sized for every id up front, so the references handed out by point() stay valid while other
    // entries are filled. Each point is converted once, on first use, as neighbouring pieces share
    // corners.
    std::vector<rational::ExactPoint> exact(in.size());
    std::vector<bool> made(in.size(), false);
    const auto point = [&](std::uint32_t id) -> const rational::ExactPoint& {
        if (!made[id]) {
            exact[id] = rational::point_of(in.points()[id]);
            made[id] = true;
        }
        return exact[id];
    };
    for (std::size_t t = 0; t < op.tris.size(); ++t) {
        const Tri& tri = op.tris[t];
        const auto [axis, sign] = retriangulate::projection_axis(tri[0], tri[1], tri[2]);
        if (axis == retriangulate::DEGENERATE_AXIS) continue;
        const ExactRational whole =
            area2(rational::vec(tri[0]), rational::vec(tri[1]), rational::vec(tri[2]), axis);
        ExactRational sum;
        for (const std::size_t k : of[t]) {
            const Piece& p = op.pieces[k];
            const ExactRational a = area2(point(p[0]), point(p[1]), point(p[2]), axis);
            // The sum can't replace this check: parts of 20 and -4 would still add up to a whole
            // of 16. Pieces of zero projected area are let through.
            EXPECT_TRUE(a.sign() == Sign::Zero || a.sign() == whole.sign())
                << side << " piece " << k << " of source " << t << " is reversed";
            sum += a;
        }
        // The arithmetic is exact, so equality needs no tolerance. A source that is not degenerate
        // but received no pieces fails here, because its sum stays zero.
        EXPECT_TRUE(sum == whole) << side << " source " << t << ": pieces do not tile it";
    }
}

// The segment p-q is a chain of edges of the pieces of one source triangle.
bool chain_of_edges(const Interner& in, const Operand& op, const std::vector<std::size_t>& pieces,
                    const Tri& src, const ImplicitPoint& p, const ImplicitPoint& q) {
    const std::uint8_t axis = retriangulate::projection_axis(src[0], src[1], src[2]).first;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::set<std::uint32_t> ids;
    for (const std::size_t k : pieces)
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t u = op.pieces[k][e], v = op.pieces[k][(e + 1) % 3];
            // Edges are stored without direction, smaller id first, so 5 to 2 and 2 to 5 both
            // become (2, 5) and either winding finds them.
            edges.insert(std::minmax(u, v));
            ids.insert(u);
        }
    // The ends are put in order first, so that the range test and the sort below can use the same
    // ordering as position along the segment.
    const bool forward = mixed::order(p, q) == Sign::Negative;
    const ImplicitPoint& lo = forward ? p : q;
    const ImplicitPoint& hi = forward ? q : p;
    std::vector<std::uint32_t> on;
    bool has_lo = false, has_hi = false;
    for (const std::uint32_t id : ids) {
        const ImplicitPoint& x = in.points()[id];
        // Collinearity in projection suffices: the corners were already shown to lie on the
        // source's plane, and dropping this axis maps that plane one to one.
        if (predicates::orient2d_any(lo, hi, x, axis) != Sign::Zero) continue;
        const Sign from_lo = mixed::order(lo, x), to_hi = mixed::order(x, hi);
        if (from_lo == Sign::Positive || to_hi == Sign::Positive) continue;
        has_lo = has_lo || from_lo == Sign::Zero;
        has_hi = has_hi || to_hi == Sign::Zero;
        on.push_back(id);
    }
    // Both ends must be vertices of the pieces; otherwise a chain covering only the middle of the
    // segment would pass. The caller skips segments of zero length, so at least two points remain.
    if (!has_lo || !has_hi) return false;
    std::ranges::sort(on, [&](std::uint32_t a, std::uint32_t b) {
        return mixed::order(in.points()[a], in.points()[b]) == Sign::Negative;
    });
    // Every step between neighbours must itself be an edge. With lo, m and hi on the segment, lo-m
    // and m-hi are required, and a single edge lo-hi running past m does not count.
    for (std::size_t m = 0; m + 1 < on.size(); ++m)
        if (!edges.contains(std::minmax(on[m], on[m + 1]))) return false;
    return true;
}

// Everything the tiling asks of a finished arrangement of a against b.
void expect_tiling(const Soup& a, const Soup& b, const Arrangement& r) {
    // A stopped arrangement may lack pieces, so nothing below would be meaningful. The fatal
    // assertions here leave only this helper, and the calling test carries on.
    ASSERT_FALSE(r.tripped);
    EXPECT_EQ(r.nonconforming, 0u);
    std::string failure;
    const Operand oa{a, r.a_tris}, ob{b, r.b_tris};
    const auto of_a = attribute(r.interner, oa, failure);
    ASSERT_TRUE(failure.empty()) << "A: " << failure;
    const auto of_b = attribute(r.interner, ob, failure);
    ASSERT_TRUE(failure.empty()) << "B: " << failure;
    expect_areas(r.interner, oa, of_a, "A");
    expect_areas(r.interner, ob, of_b, "B");
    // The band is built from the whole operands rather than from each pair, and every pair is then
    // intersected under that same band.
    const NearBand band = NearBand::from_operands(a, b);
    for (const auto& [i, j] : broadphase::candidate_pairs(a, b)) {
        const auto hit = tritri::tri_tri_intersection_scoped(a[i], b[j], band);
        const auto* seg = std::get_if<tritri::SegmentHit>(&hit);
        // Misses, other kinds of hit and segments shrunk to a point have no length for edges to
        // follow.
        if (!seg || mixed::order(seg->p, seg->q) == Sign::Zero) continue;
        EXPECT_TRUE(chain_of_edges(r.interner, oa, of_a[i], a[i], seg->p, seg->q))
            << "segment of A " << i << " and B " << j << " is not edges of A";
        EXPECT_TRUE(chain_of_edges(r.interner, ob, of_b[j], b[j], seg->p, seg->q))
            << "segment of A " << i << " and B " << j << " is not edges of B";
    }
}

TEST_F(Arrange, OffsetCubesTileBothSurfaces) {
    const Soup a = fx::unit_cube(), b = fx::unit_cube({0.5, 0.5, 0.5});
    const Arrangement r = binary::arrange(a, b);
    expect_tiling(a, b, r);
    // Six faces of each cube are cut.
    EXPECT_GT(r.a_tris.size(), 12u);
    EXPECT_GT(r.b_tris.size(), 12u);
}

TEST_F(Arrange, DegeneratePairsArrangeConforming) {
    const Soup cube = fx::unit_cube();
    struct Case {
        const char* name;
        Soup b;
    };
    // Contact without overlap, then shared faces. The quarter turns about the centre map the cube
    // onto itself, but on the two faces across the axis they swap the diagonal, so coplanar
    // triangles there cross instead of matching.
    const Case cases[] = {
        {"sharing a face", fx::unit_cube({1, 0, 0})},
        {"sharing an edge", fx::unit_cube({1, 1, 0})},
        {"sharing a vertex", fx::unit_cube({1, 1, 1})},
        {"inside, touching a face", fx::box({0.25, 0.25, 0}, {0.75, 0.75, 0.5})},
        {"itself turned a quarter about z", fx::moved(cube, fx::quarter_turn(2, {0.5, 0.5, 0.5}))},
        {"itself turned a quarter about x", fx::moved(cube, fx::quarter_turn(0, {0.5, 0.5, 0.5}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_tiling(cube, c.b, binary::arrange(cube, c.b));
    }
}

TEST_F(Arrange, ABudgetOfOneTripsTheArrangementVisibly) {
    cap(1);
    const Arrangement r = binary::arrange(fx::unit_cube(), fx::unit_cube({0.5, 0.5, 0.5}));
    // The stop must show both in the thread's budget state and in the returned value, so a caller
    // holding only the result can still tell.
    EXPECT_TRUE(budget::tripped());
    EXPECT_TRUE(r.tripped);
}

// 1,000 seeded pairs in ten shards of 100, so that the test runner spreads them over its cores;
// every shard draws the same sequence and arranges only its own part of it.
class ArrangeRandom : public Arrange, public ::testing::WithParamInterface<int> {};

TEST_P(ArrangeRandom, ClosedPairsTileWithinTheBudget) {
    constexpr int PER_SHARD = 100;
    const int first = GetParam() * PER_SHARD;
    fx::Shapes shapes(0x5eed'a77a'4e3e'0034);
    // Counts from 0 and not from first: shard 3 draws and drops pairs 0 to 299, then arranges 300
    // to 399. Both draws must come before the continue, or the shards would no longer agree on
    // which pair has which number.
    for (int n = 0; n < first + PER_SHARD; ++n) {
        const Soup a = shapes.shape(), b = shapes.shape();
        if (n < first) continue;
        SCOPED_TRACE(n);
        // Loaded anew for every pair, so each one is held to the full cap on its own.
        budget::ThreadValues v;
        v.op_cap = budget::CAP;
        budget::load_values(v);
        const Arrangement r = binary::arrange(a, b);
        ASSERT_FALSE(budget::tripped());
        expect_tiling(a, b, r);
        // Needed because a fatal failure inside expect_tiling returns only from that helper.
        // Stopping here leaves the report with the first failing pair of the shard, named by its
        // trace number.
        if (HasFailure()) break;
    }
}

// The end is exclusive, so the parameters are 0 to 9. Together with PER_SHARD this fixes the total
// of 1,000 pairs; change one and the other has to follow.
INSTANTIATE_TEST_SUITE_P(Shards, ArrangeRandom, ::testing::Range(0, 10));

TEST_F(Arrange, ManyOperandsCutOnlyWhereTheyMeet) {
    // Operand 1 lies apart; 0 and 2 overlap.
    const Soup ops[] = {fx::unit_cube(), fx::unit_cube({5, 5, 5}), fx::unit_cube({0.5, 0.5, 0.5})};
    const ManyArrangement many = arrange_many(ops);
    ASSERT_EQ(many.pieces.size(), 3u);
    EXPECT_EQ(many.pieces[1].size(), 12u);
    EXPECT_EQ(many.nonconforming, 0u);
    // The same pieces as the binary arrangement of 0 and 2.
    const Arrangement pair = binary::arrange(ops[0], ops[2]);
    // Only counts are compared. Operand 1 adds its own corners to the N-operand interner, so the
    // ids need not match those of the pair.
    EXPECT_EQ(many.pieces[0].size(), pair.a_tris.size());
    EXPECT_EQ(many.pieces[2].size(), pair.b_tris.size());
}

TEST_F(Arrange, IdenticalCoplanarTrianglesAreFlaggedOnBothSides) {
    const Soup a = {FLAT}, b = {FLAT};
    const Arrangement r = binary::arrange(a, b);
    ASSERT_FALSE(r.a_tris.empty());
    ASSERT_FALSE(r.b_tris.empty());
    EXPECT_TRUE(std::ranges::all_of(r.a_coplanar, [](std::uint8_t f) { return f == 1; }));
    EXPECT_TRUE(std::ranges::all_of(r.b_coplanar, [](std::uint8_t f) { return f == 1; }));
    EXPECT_EQ(r.nonconforming, 0u);
    // The same three corners on both sides.
    EXPECT_EQ(r.interner.size(), 3u);
}

TEST(ArrangementFixtures, EveryShapeIsClosedAndOutward) {
    fx::Shapes shapes(7);
    for (int n = 0; n < 200; ++n) {
        const Soup s = shapes.shape();
        // Counts each edge by direction, keyed on coordinates with no tolerance. A closed,
        // consistently wound surface uses every directed edge once and its reverse once, so a
        // hole, a doubled triangle or a flipped one breaks a check below.
        std::map<std::pair<Point3, Point3>, int> directed;
        double volume = 0;
        for (const Tri& t : s) {
            for (int e = 0; e < 3; ++e) ++directed[{t[e], t[(e + 1) % 3]}];
            // Sums signed tetrahedra with their apex at the origin. On a closed surface the choice
            // of apex doesn't affect the total, so its sign tells whether the triangles face
            // outward.
            volume += fx::det({0, 0, 0}, t[0], t[1], t[2]);
        }
        for (const auto& [edge, uses] : directed) {
            EXPECT_EQ(uses, 1) << n;
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << n;
        }
        EXPECT_GT(volume, 0) << n;
    }
}

} // namespace
