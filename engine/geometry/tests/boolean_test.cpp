// Booleans of closed soups: exact volumes of union, intersection and difference for overlapping,
// touching and nested cubes, refusals told apart from empty results, the subtraction of many
// cutters at once against one by one, and volume identities over seeded random pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

#include "arrangement_fixtures.hpp"
#include "boolean_pairs.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::arrangement::boolean;
namespace fx = tessik::test::arrangement;
namespace bx = tessik::test::boolean;

// Codes passed as the last argument of boolean_with_conformity; the expected volumes below hold
// only with this mapping of numbers to operations.
constexpr std::uint8_t DIFF = 0, UNITE = 1, MEET = 2;

// Every test starts and ends with default budget values, so a cap set in one cannot leak into the
// next. The reset covers the thread it runs on: a test that starts another thread calls
// unlimited() there itself.
class Boolean : public ::testing::Test {
protected:
    void SetUp() override { unlimited(); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }

    static void unlimited() { budget::load_values(budget::ThreadValues{}); }
    // Loads a whole new set of values with just op_cap changed, so an earlier cap or element limit
    // does not survive the call.
    static void cap(std::uint64_t units) {
        budget::ThreadValues v;
        v.op_cap = units;
        budget::load_values(v);
    }
};

// A usable result: not refused, conforming, closed and wound outward (or empty).
void expect_solid(const SoupResult& r) {
    // Checked apart from emptiness, because a refused call also hands back an empty soup, and that
    // must not pass for a result with nothing in it.
    EXPECT_FALSE(r.refused);
    EXPECT_TRUE(r.conforming);
    EXPECT_TRUE(bx::closed(r.tris));
    // The signed volume tells the winding: a soup wound inward would come out negative. Zero is
    // let through for the empty result, and a solid with a cavity passes because its outer shell
    // outweighs the inner one.
    EXPECT_GE(bx::exact_volume(r.tris), 0.0);
}

TEST_F(Boolean, OffsetCubesGiveExactVolumes) {
    const Soup a = fx::unit_cube();
    const Soup b = fx::unit_cube({0.5, 0.5, 0.5});
    struct Case {
        std::uint8_t op;
        double volume;
    };
    // The cubes share a block of side 0.5, volume 0.125: the union is 1 + 1 - 0.125 = 1.875 and
    // the difference 1 - 0.125 = 0.875.
    for (const Case c : {Case{UNITE, 1.875}, Case{MEET, 0.125}, Case{DIFF, 0.875}}) {
        SCOPED_TRACE(int(c.op));
        const SoupResult r = boolean_with_conformity(a, b, c.op);
        expect_solid(r);
        EXPECT_NEAR(bx::exact_volume(r.tris), c.volume, 1e-12);
    }
}

// A thread keeps the room of its last cut's lists for the next; the cuts after another on one
// thread give what each gives alone on a thread of its own, whatever came before them.
TEST_F(Boolean, ACutAfterOthersOnItsThreadGivesWhatItGivesAlone) {
    Soup wall = fx::box({0, 0, 0}, {5, 0.3, 3});
    std::vector<Soup> windows;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 2; ++j) {
            // The windows stay apart and inside the outline: in x the last ends at 0.2 + 4.2 + 0.4
            // = 4.8 of 5, in z the rows span 0.4 to 1.3 and 1.7 to 2.6 of 3. In y they run from
            // -0.1 to 0.4, through the full 0.3 thickness.
            const double x = 0.2 + 0.6 * i, z = 0.4 + 1.3 * j;
            windows.push_back(fx::box({x, -0.1, z}, {x + 0.4, 0.4, z + 0.9}));
        }
    Soup prism = fx::prism(16, 0.4, -1, 3);
    // Moves the prism by half the wall's length and half its thickness; z stays as built.
    for (Tri& t : prism)
        for (Point3& p : t) p = {p[0] + 2.5, p[1] + 0.15, p[2]};
    struct Case {
        const char* name;
        Soup a;
        std::vector<Soup> b;
        std::uint8_t op;
    };
    // Big and small cuts and all three operations are mixed, so that anything left over from a
    // larger or different cut would show in the one after it.
    const std::vector<Case> cases = {
        {"a wall less sixteen windows", wall, windows, DIFF},
        {"offset cubes, union", fx::unit_cube(), {fx::unit_cube({0.5, 0.5, 0.5})}, UNITE},
        {"a prism through a wall", wall, {prism}, DIFF},
        {"offset cubes, intersection", fx::unit_cube(), {fx::unit_cube({0.5, 0.5, 0.5})}, MEET},
        {"a cube less one window", fx::unit_cube(), {fx::box({0.2, -1, 0.2}, {0.8, 2, 0.8})}, DIFF},
    };
    // A case with one cutter honours its op; a case with several goes to the lenient difference,
    // which takes no op, so such a case has to be a DIFF.
    const auto run = [](const Case& c) {
        if (c.b.size() == 1) return boolean_with_conformity(c.a, c.b[0], c.op);
        const LenientDifferenceResult r = difference_all_lenient_with_conformity(c.a, c.b);
        return SoupResult{r.tris, r.conforming, r.refused};
    };
    std::vector<SoupResult> alone;
    for (const Case& c : cases) {
        SoupResult r;
        // A new thread for each case has no earlier cut behind it. It is joined at once, so the
        // references to r and c stay valid and no two cases run together.
        std::thread([&] {
            unlimited();
            r = run(c);
        }).join();
        alone.push_back(std::move(r));
    }
    // Forwards, backwards and forwards again on this one thread.
    std::vector<std::size_t> order(cases.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> all = order;
    // The order becomes 0..4, 4..0, 0..4, fifteen runs in all. Each case thus follows different
    // neighbours, and at the two turns a case follows itself.
    all.insert(all.end(), order.rbegin(), order.rend());
    all.insert(all.end(), order.begin(), order.end());
    for (const std::size_t k : all) {
        SCOPED_TRACE(cases[k].name);
        const SoupResult r = run(cases[k]);
        // Compares the triangles in their order, not merely the volume, so even a changed
        // triangulation or sequence fails.
        EXPECT_EQ(r.tris, alone[k].tris);
        EXPECT_EQ(r.conforming, alone[k].conforming);
        EXPECT_EQ(r.refused, alone[k].refused);
        // Without this, two empty results would agree and the comparison would prove nothing.
        EXPECT_FALSE(r.tris.empty());
    }
}

TEST_F(Boolean, CubesSharingAFace) {
    const Soup a = fx::unit_cube();
    // Starts exactly where the first cube ends, so the two have the face x = 1 in common but no
    // volume.
    const Soup b = fx::unit_cube({1, 0, 0});
    const SoupResult u = boolean_with_conformity(a, b, UNITE);
    expect_solid(u);
    EXPECT_NEAR(bx::exact_volume(u.tris), 2.0, 1e-12);
    // No piece lies on the shared face x = 1.
    for (const Tri& t : u.tris) EXPECT_FALSE(t[0][0] == 1.0 && t[1][0] == 1.0 && t[2][0] == 1.0);

    const SoupResult d = boolean_with_conformity(a, b, DIFF);
    expect_solid(d);
    EXPECT_NEAR(bx::exact_volume(d.tris), 1.0, 1e-12);
    // No corner beyond x = 1 may remain, which would be a piece of the cutter left in the result.
    for (const Tri& t : d.tris)
        for (const Point3& p : t) EXPECT_LE(p[0], 1.0);

    // Solids that only touch meet in a face without volume. The answer is an empty soup, not a
    // flat sheet, and it is not a refusal.
    const SoupResult m = boolean_with_conformity(a, b, MEET);
    EXPECT_FALSE(m.refused);
    EXPECT_TRUE(m.tris.empty());
}

TEST_F(Boolean, EqualCubesUnionIsOneCopyDifferenceIsEmpty) {
    const Soup a = fx::unit_cube();
    const SoupResult u = boolean_with_conformity(a, a, UNITE);
    expect_solid(u);
    // Twelve triangles are one cube: each pair of coincident faces is kept once and not split
    // further.
    EXPECT_EQ(u.tris.size(), 12u);
    const SoupResult d = boolean_with_conformity(a, a, DIFF);
    EXPECT_FALSE(d.refused);
    EXPECT_TRUE(d.tris.empty());
    const SoupResult m = boolean_with_conformity(a, a, MEET);
    expect_solid(m);
    EXPECT_NEAR(bx::exact_volume(m.tris), 1.0, 1e-12);
}

// The connected pieces of a soup (corners joined by exact coordinates) and their volumes.
std::vector<double> shell_volumes(const Soup& soup) {
    // A union-find over triangle indices: each triangle starts as its own root, and triangles with
    // a common corner end up under one root.
    std::vector<std::size_t> parent(soup.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Walks up to the root and halves the path on the way, pointing each visited entry at its
    // grandparent.
    const auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<Point3, std::size_t> first;
    for (std::size_t i = 0; i < soup.size(); ++i)
        for (const Point3& p : soup[i]) {
            // The first triangle to reach a corner owns it, and each later one there is joined to
            // the owner's group. Contact at a single point is therefore enough to make two pieces
            // one shell.
            const auto [it, inserted] = first.try_emplace(p, i);
            if (!inserted) parent[find(i)] = find(it->second);
        }
    std::map<std::size_t, Soup> shells;
    for (std::size_t i = 0; i < soup.size(); ++i) shells[find(i)].push_back(soup[i]);
    std::vector<double> volumes;
    for (const auto& [root, shell] : shells) volumes.push_back(bx::exact_volume(shell));
    // Ascending order puts inward shells, whose volume is negative, ahead of the outer ones, so
    // callers can index the result.
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}

TEST_F(Boolean, CubeMinusConcentricCubeIsTwoNestedShells) {
    const Soup outer = fx::box({-1, -1, -1}, {1, 1, 1});
    const Soup inner = fx::box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    const SoupResult d = boolean_with_conformity(outer, inner, DIFF);
    expect_solid(d);
    // The inner shell faces inward: its own volume is negative.
    const std::vector<double> shells = shell_volumes(d.tris);
    // The shells share no corner, so they stay two groups: 8 for the outer cube of side 2 and -1
    // for the cavity, 7 together.
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_NEAR(shells[0], -1.0, 1e-12);
    EXPECT_NEAR(shells[1], 8.0, 1e-12);
}

TEST_F(Boolean, BadInputIsARefusalNotAnEmptyResult) {
    const Soup cube = fx::unit_cube();
    const Soup other = fx::unit_cube({0.5, 0.5, 0.5});
    Soup open = cube;
    // Dropping one triangle leaves its three edges with a triangle on one side only.
    open.pop_back();
    Soup fin = other; // An edge used by three triangles.
    // The first two corners are the ends of an edge of the cube at 0.5, which already has its two
    // triangles.
    fin.push_back({{{0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}, {1, 3, 3}}});
    Soup nan = other;
    nan[0][0][0] = std::numeric_limits<double>::quiet_NaN();
    Soup huge = other;
    // Scales x alone: even the smallest, 0.5, becomes 2^129, so every corner is past the limit
    // named in the case below.
    for (Tri& t : huge)
        for (Point3& p : t) p[0] *= 0x1p130;
    struct Case {
        const char* name;
        const Soup& a;
        const Soup& b;
    };
    for (const Case& c :
         {Case{"open host", open, other}, Case{"open cutter", cube, open}, Case{"fin", cube, fin},
          Case{"NaN", cube, nan}, Case{"beyond 2^128", cube, huge}}) {
        SCOPED_TRACE(c.name);
        for (std::uint8_t op : {DIFF, UNITE, MEET}) {
            const SoupResult r = boolean_with_conformity(c.a, c.b, op);
            EXPECT_TRUE(r.refused);
            EXPECT_TRUE(r.tris.empty());
            // A refusal must not claim conformity either, so a caller that looks at this flag
            // alone is not misled.
            EXPECT_FALSE(r.conforming);
        }
        const Soup cutters[] = {c.b};
        // The two many-cutter calls tell a refusal differently: this one by an empty optional, the
        // lenient one by its refused flag.
        EXPECT_FALSE(difference_all(c.a, cutters).has_value());
        EXPECT_TRUE(difference_all_lenient_with_conformity(c.a, cutters).refused);
    }
    // An empty cutter list leaves even an open host as it is.
    const auto kept = difference_all_lenient_with_conformity(open, {});
    EXPECT_FALSE(kept.refused);
    EXPECT_EQ(kept.tris, open);
}

TEST_F(Boolean, ABudgetOfOneIsARefusalEverywhere) {
    const Soup a = fx::unit_cube();
    const Soup b = fx::unit_cube({0.5, 0.5, 0.5});
    const Soup cutters[] = {b};
    cap(1);
    const SoupResult r = boolean_with_conformity(a, b, DIFF);
    EXPECT_TRUE(r.refused);
    EXPECT_TRUE(r.tris.empty());
    EXPECT_FALSE(r.conforming);
    // The cap is loaded again before each call so that every entry point is tested from the same
    // state, not from what the previous refusal left behind.
    cap(1);
    EXPECT_FALSE(difference_all(a, cutters).has_value());
    cap(1);
    const LenientDifferenceResult l = difference_all_lenient_with_conformity(a, cutters);
    EXPECT_TRUE(l.refused);
    EXPECT_FALSE(l.conforming);

    // Through the mesh bridge: the refusal, never an empty mesh taken for the answer.
    const Mesh host = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const Mesh cutter = tessik::test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    cap(1);
    const mesh_bridge::SubtractResult cut = mesh_bridge::subtract_with_change(host, cutter, true);
    EXPECT_TRUE(cut.refused);
    // On a refusal changed is false as well, so a caller has to read refused first; changed alone
    // would look like a cutter that missed.
    EXPECT_FALSE(cut.changed);
    EXPECT_TRUE(cut.mesh.is_empty());
    cap(1);
    const Mesh many[] = {cutter};
    EXPECT_EQ(mesh_bridge::subtract_many_with_conformity(host, many, true, false).outcome,
              mesh_bridge::ManyOutcome::Failed);
    // The union and intersection entry points begin the budget themselves: with the operation
    // cap of 1 from the environment they would run; a tripped element budget stops them.
    budget::ThreadValues v;
    v.elem_cap = 0;
    budget::load_values(v);
    EXPECT_TRUE(mesh_bridge::union_with_conformity(host, cutter).refused);
    // Loaded again so that the intersection meets the same fresh values as the union did, not the
    // state after its refusal.
    budget::load_values(v);
    EXPECT_TRUE(mesh_bridge::intersection_checked(host, cutter).refused);
}

TEST_F(Boolean, MeshBridgeCutsAndTellsTheChange) {
    const Mesh host = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const Mesh cutter = tessik::test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    // The subtractions here each follow a budget::begin() by the caller, while the union and
    // intersection below are called without one.
    budget::begin();
    const mesh_bridge::SubtractResult cut = mesh_bridge::subtract_with_change(host, cutter, true);
    EXPECT_FALSE(cut.refused);
    EXPECT_TRUE(cut.changed);
    EXPECT_TRUE(cut.conforming);
    EXPECT_NEAR(bx::exact_volume(mesh_bridge::mesh_to_tris(cut.mesh)), 0.875, 1e-12);

    const Mesh apart = tessik::test::box({3, 3, 3}, {4, 4, 4});
    budget::begin();
    const mesh_bridge::SubtractResult same = mesh_bridge::subtract_with_change(host, apart, true);
    EXPECT_FALSE(same.refused);
    // A cutter that misses is told apart from a refusal by the pair of flags: neither refused nor
    // changed.
    EXPECT_FALSE(same.changed);

    const mesh_bridge::UnionResult u = mesh_bridge::union_with_conformity(host, cutter);
    EXPECT_FALSE(u.refused);
    EXPECT_NEAR(bx::exact_volume(mesh_bridge::mesh_to_tris(u.mesh)), 1.875, 1e-12);
    const mesh_bridge::IntersectionResult m = mesh_bridge::intersection_checked(host, cutter);
    EXPECT_FALSE(m.refused);
    EXPECT_NEAR(bx::exact_volume(m.tris), 0.125, 1e-12);
    // Disjoint operands intersect in nothing, and that is an answer.
    const mesh_bridge::IntersectionResult none = mesh_bridge::intersection_checked(host, apart);
    EXPECT_FALSE(none.refused);
    EXPECT_TRUE(none.tris.empty());

    // One cutter hits and one misses; a single hit is enough for the outcome Changed, and the miss
    // takes nothing from the volume.
    const Mesh cutters[] = {cutter, apart};
    budget::begin();
    const auto many = mesh_bridge::subtract_many_with_conformity(host, cutters, true, false);
    EXPECT_EQ(many.outcome, mesh_bridge::ManyOutcome::Changed);
    EXPECT_NEAR(bx::exact_volume(mesh_bridge::mesh_to_tris(many.mesh)), 0.875, 1e-12);
    const Mesh misses[] = {apart};
    budget::begin();
    // With the last argument true the untouched host comes back in unchanged_host, here with the
    // 12 triangles of a box.
    const auto unchanged = mesh_bridge::subtract_many_with_conformity(host, misses, true, true);
    EXPECT_EQ(unchanged.outcome, mesh_bridge::ManyOutcome::Unchanged);
    ASSERT_TRUE(unchanged.unchanged_host.has_value());
    EXPECT_EQ(unchanged.unchanged_host->triangle_count(), 12u);
}

} // namespace

namespace {

// The volumes of one pair's three results agree with the operands': union plus intersection is
// the sum of both, and the difference is the first less the intersection.
void expect_identities(const bx::Pair& p) {
    const SoupResult u = boolean_with_conformity(p.a, p.b, UNITE);
    const SoupResult m = boolean_with_conformity(p.a, p.b, MEET);
    const SoupResult d = boolean_with_conformity(p.a, p.b, DIFF);
    for (const SoupResult* r : {&u, &m, &d}) {
        // A failed ASSERT leaves only this helper, not the test that called it; the caller has to
        // look at HasFailure() itself.
        ASSERT_FALSE(r->refused);
        EXPECT_TRUE(bx::closed(r->tris));
    }
    const double va = bx::exact_volume(p.a), vb = bx::exact_volume(p.b);
    const double vu = bx::exact_volume(u.tris), vm = bx::exact_volume(m.tris),
                 vd = bx::exact_volume(d.tris);
    for (double v : {vu, vm, vd}) EXPECT_GE(v, -1e-12);
    // Errors are measured against the larger operand: with volumes 8 and 1 the sums may differ by
    // 8e-9. The floor of 1e-3 keeps tiny operands from blowing up the quotient.
    const double scale = std::max({va, vb, 1e-3});
    EXPECT_NEAR((vu + vm) / scale, (va + vb) / scale, 1e-9);
    EXPECT_NEAR(vd / scale, (va - vm) / scale, 1e-9);
}

// Joins the budget reset of Boolean with an integer parameter, the shard's index.
class BooleanRandom : public Boolean, public ::testing::WithParamInterface<int> {};

// 1,000 seeded pairs in 40 shards of 25; every shard draws the same sequence and checks only
// its own part. The sanitizer build checks every other pair of each shard.
TEST_P(BooleanRandom, ClosedResultsKeepTheVolumeIdentities) {
    constexpr int PER_SHARD = 25;
#ifdef __SANITIZE_ADDRESS__
    // Of 25 pairs the offsets 0, 2, ... 24 are checked, which makes 13.
    constexpr int STRIDE = 2;
#else
    constexpr int STRIDE = 1;
#endif
    // Shard 3, for example, checks the pairs 75 to 99.
    const int first = GetParam() * PER_SHARD;
    // The seed is fixed, so the number n in a failure's trace names the same pair in every shard
    // and every run.
    bx::Pairs pairs(0x5eed'b001'ea17'0035);
    for (int n = 0; n < first + PER_SHARD; ++n) {
        // Drawn before the skip below: each draw advances the generator, and leaving one out would
        // shift all the pairs after it.
        const bx::Pair p = pairs.next();
        if (n < first || (n - first) % STRIDE != 0) continue;
        SCOPED_TRACE(n);
        // New values for each pair, so the work spent on one does not count against the next.
        budget::ThreadValues v;
        v.op_cap = budget::UNLIMITED;
        budget::load_values(v);
        expect_identities(p);
        // Stops at the first bad pair, including one where the helper returned early on a failed
        // ASSERT.
        if (HasFailure()) break;
    }
}

// Range leaves out its end, so the shards are 0 to 39. With PER_SHARD this fixes the total, 40 x
// 25 = 1,000; change the two together to keep it.
INSTANTIATE_TEST_SUITE_P(Shards, BooleanRandom, ::testing::Range(0, 40));

} // namespace

namespace {

// 50 disjoint boxes over a 10 x 5 grid of cells, each poking out of the host's top or bottom
// face or sitting inside it, some on the host's own grid planes.
std::vector<Soup> grid_cutters() {
    std::vector<Soup> cutters;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            // Cells are 2 apart and boxes 1.25 by 0.875, which leaves gaps of 0.75 and 1.125. The
            // last box ends at x = 20.25 and y = 10, inside the 21 x 11 host.
            const double x = 1.0 + 2.0 * i, y = 1.0 + 2.0 * j;
            // Kind 0 breaks through the bottom, kind 1 is buried and leaves a closed cavity, kind
            // 2 breaks through the top. The test below repeats this formula, so both must change
            // together.
            const int kind = (i + 2 * j) % 3;
            const double z0 = kind == 0 ? -1.0 : (kind == 1 ? 0.5 : 1.0);
            const double z1 = kind == 0 ? 1.5 : (kind == 1 ? 1.5 : 4.0);
            cutters.push_back(fx::box({x, y + 0.125, z0}, {x + 1.25, y + 1.0, z1}));
        }
    return cutters;
}

TEST_F(Boolean, ManyCuttersAtOnceEqualOneByOne) {
    const Soup host = fx::box({0, 0, 0}, {21, 11, 3});
    const std::vector<Soup> cutters = grid_cutters();
    const auto all = difference_all(host, cutters);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->changed);
    EXPECT_TRUE(bx::closed(all->tris));
    Soup step = host;
    for (const Soup& c : cutters) {
        const SoupResult r = boolean_with_conformity(step, c, DIFF);
        // Stops here because a refused cut returns no triangles, and the next cutter would then be
        // applied to an empty host.
        ASSERT_FALSE(r.refused);
        step = r.tris;
    }
    const double once = bx::exact_volume(all->tris), stepwise = bx::exact_volume(step);
    // Volumes are compared, not triangles, since cutting in steps may split the same surface
    // differently.
    EXPECT_NEAR(once, stepwise, 1e-9 * stepwise);
    // Each cell removes its box's part inside the host: 1.25 x 0.875 x the depth inside.
    double removed = 0;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            const int kind = (i + 2 * j) % 3;
            removed += 1.25 * 0.875 * (kind == 0 ? 1.5 : (kind == 1 ? 1.0 : 2.0));
        }
    // The grid has 17, 16 and 17 boxes of kinds 0, 1 and 2: depths 25.5 + 16 + 34 = 75.5, times
    // 1.09375 is 82.578125 removed from 693.
    EXPECT_NEAR(once, 21.0 * 11.0 * 3.0 - removed, 1e-9);

    const LenientDifferenceResult lenient = difference_all_lenient_with_conformity(host, cutters);
    EXPECT_FALSE(lenient.refused);
    EXPECT_TRUE(lenient.conforming);
    // When nothing is refused, the lenient call gives the strict call's triangles in the same
    // order.
    EXPECT_EQ(lenient.tris, all->tris);
}

TEST_F(Boolean, DifferenceAllWithoutCuttersOrMissingCuttersKeepsTheHost) {
    const Soup host = fx::unit_cube();
    const auto none = difference_all(host, {});
    // Having nothing to cut is an answer with changed false; the empty optional is kept for
    // refusals.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->changed);
    EXPECT_EQ(none->tris, host);
    const Soup apart[] = {fx::unit_cube({4, 4, 4})};
    const auto missed = difference_all(host, apart);
    ASSERT_TRUE(missed.has_value());
    EXPECT_FALSE(missed->changed);
    // The host comes back triangle for triangle, not split anew, when no cutter reaches it.
    EXPECT_EQ(missed->tris, host);
}

TEST_F(Boolean, UnionOfManyKeepsSharedPiecesOnceAndDropsFacesBetween) {
    const Soup a = fx::unit_cube();
    EXPECT_TRUE(union_all({}).tris.empty());
    // Two triangles alone are not a closed surface, yet a single operand is handed back as it
    // stands and counts as conforming.
    const Soup open = {a[0], a[1]};
    const Soup one[] = {open};
    const SoupResult copy = union_all(one);
    EXPECT_EQ(copy.tris, open);
    EXPECT_TRUE(copy.conforming);

    const Soup disjoint[] = {a, fx::unit_cube({3, 0, 0})};
    const SoupResult two = union_all(disjoint);
    EXPECT_EQ(two.tris.size(), 24u);
    // Operands that do not meet keep their own triangles, and the first operand's come first.
    EXPECT_EQ(Soup(two.tris.begin(), two.tris.begin() + 12), a);

    // The empty soup at the end adds nothing and does not spoil the union.
    const Soup touching[] = {a, fx::unit_cube({1, 0, 0}), Soup{}};
    const SoupResult joined = union_all(touching);
    EXPECT_TRUE(joined.conforming);
    EXPECT_TRUE(bx::closed(joined.tris));
    EXPECT_NEAR(bx::exact_volume(joined.tris), 2.0, 1e-12);
    for (const Tri& t : joined.tris)
        EXPECT_FALSE(t[0][0] == 1.0 && t[1][0] == 1.0 && t[2][0] == 1.0);

    const Soup same[] = {a, a};
    const SoupResult once = union_all(same);
    EXPECT_EQ(once.tris, a);

    const Soup overlapping[] = {a, fx::unit_cube({0.5, 0.5, 0.5}),
                                fx::unit_cube({0.25, -0.375, 0.125})};
    const SoupResult three = union_all(overlapping);
    EXPECT_TRUE(bx::closed(three.tris));
    // The expected volume comes from uniting the same three cubes pair by pair, so the two routes
    // check each other.
    EXPECT_NEAR(bx::exact_volume(three.tris),
                bx::exact_volume(
                    boolean_with_conformity(boolean_with_conformity(a, overlapping[1], UNITE).tris,
                                            overlapping[2], UNITE)
                        .tris),
                1e-12);
}

TEST_F(Boolean, UnionOfManyTakesARepeatedOperandOnceAndANearRepeatAsItself) {
    const Soup a = fx::unit_cube();
    const Soup b = fx::unit_cube({0.5, 0.25, 0.125});
    // The same triangles listed backwards: a repeat has to be recognised whatever the order of its
    // triangles.
    const Soup reordered(a.rbegin(), a.rend());
    const Soup with_repeats[] = {a, b, reordered, b};
    const Soup without[] = {a, b};
    // The repeats cost no work either: the arrangement is the one of the distinct operands.
    budget::begin();
    const SoupResult plain = union_all(without);
    const std::uint64_t plain_work = budget::COUNT;
    // Starts the count again, so COUNT afterwards covers this union alone; the first figure was
    // read out before.
    budget::begin();
    const SoupResult repeated = union_all(with_repeats);
    EXPECT_EQ(budget::COUNT, plain_work);
    EXPECT_TRUE(repeated.conforming);
    EXPECT_EQ(repeated.tris, plain.tris);

    // A cube moved off a by a step far below its size, or one that shares a's triangles but one,
    // is an operand of its own.
    constexpr double D = 0x1p-10;
    const Soup moved = fx::unit_cube({D, D, D});
    const Soup two[] = {a, moved};
    const SoupResult united = union_all(two);
    EXPECT_TRUE(bx::closed(united.tris));
    // The cubes overlap in a cube of side 1 - D. With D = 1/1024 the union is about 1.0029, far
    // enough from 1 to show that the moved cube was not dropped as a repeat.
    EXPECT_NEAR(bx::exact_volume(united.tris), 2.0 - (1.0 - D) * (1.0 - D) * (1.0 - D), 1e-12);
    Soup cut_corner = a;
    // Moves a corner in one triangle only, so its neighbours no longer meet it and the soup is
    // open. The check therefore asks just that the result is not a, which is what dropping this
    // operand would give.
    cut_corner.back()[0][2] = 1.0 + D;
    const Soup open_pair[] = {a, cut_corner};
    EXPECT_NE(union_all(open_pair).tris, a);
}

} // namespace
