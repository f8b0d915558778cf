// The constrained Delaunay triangulation: local edge operations on hand-made meshes, the build's
// outcomes and edge cases, constraint recovery and region marking, the three entry points with
// the Steiner refinement's limits, the hull of flat inputs, and the refined polygon path.
#include "cdt.hpp"
#include "cdt/incircle.hpp"
#include "progress.hpp"
#include "triangulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <variant>
#include <vector>

namespace {

using namespace tessik::geometry;
using cdt::Cdt;
using cdt::NO_TRI;
using cdt::Tri;

// Counts ticks (in `ticks`, each in its own step) and answers CONTINUE.
class TickCount final : public cdt::Progress {
    std::uint8_t step() override {
        ++ticks;
        ++steps;
        return cdt::CONTINUE;
    }
};

// Neighbour links agree both ways, every alive triangle is counter-clockwise.
void expect_consistent(const Cdt& m) {
    for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
        const Tri& tri = m.tris[t];
        if (!tri.alive) continue;
        EXPECT_GT(cdt::orient2d(m.points[tri.v[0]], m.points[tri.v[1]], m.points[tri.v[2]]), 0.0)
            << "triangle " << t;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = tri.n[k];
            if (u == NO_TRI) continue;
            ASSERT_TRUE(m.tris[u].alive) << t << " side " << k;
            const auto j = m.side_of(u, tri.v[k], tri.v[(k + 1) % 3]);
            ASSERT_TRUE(j) << t << " side " << k;
            EXPECT_EQ(m.tris[u].n[*j], t) << t << " side " << k;
            EXPECT_EQ(m.tris[u].v[*j], tri.v[(k + 1) % 3]); // opposite direction
        }
    }
}

// The built triangulation, or a failed assertion.
const Cdt& built_of(const cdt::BuildResult& result) {
    const auto* built = std::get_if<cdt::Built>(&result);
    EXPECT_TRUE(built);
    static const Cdt empty;
    return built ? built->cdt : empty;
}

std::size_t alive_count(const Cdt& m) {
    std::size_t n = 0;
    for (const Tri& t : m.tris) n += t.alive;
    return n;
}

std::set<cdt::Edge> sides_of(const Cdt& m) {
    std::set<cdt::Edge> out;
    for (const Tri& t : m.tris)
        if (t.alive)
            for (int k = 0; k < 3; ++k) out.insert(cdt::edge_key(t.v[k], t.v[(k + 1) % 3]));
    return out;
}

// Two triangles u w p and w u q over the diagonal u-w, which q makes non-Delaunay, each outer
// side with a neighbour of its own: triangles 0 and 1, outer ones 2 (across p-u), 3 (w-p),
// 4 (u-q), 5 (q-w). Points: u 0, w 1, p 2, q 3, then the outer apexes.
Cdt quad_fixture() {
    Cdt m;
    m.points = {{0, 0}, {8, 0}, {4, 1}, {4, -1}, {0, 4}, {8, 4}, {0, -4}, {8, -4}};
    m.steiner_end = 8;
    m.next_free = 8;
    m.tris = {
        Tri{{0, 1, 2}, {1, 3, 2}, true},           Tri{{1, 0, 3}, {0, 4, 5}, true},
        Tri{{0, 2, 4}, {0, NO_TRI, NO_TRI}, true}, Tri{{2, 1, 5}, {0, NO_TRI, NO_TRI}, true},
        Tri{{3, 0, 6}, {1, NO_TRI, NO_TRI}, true}, Tri{{1, 3, 7}, {1, NO_TRI, NO_TRI}, true},
    };
    m.inside.assign(6, 1);
    return m;
}

TEST(CdtMesh, FlipTurnsANonDelaunayDiagonal) {
    Cdt m = quad_fixture();
    expect_consistent(m);
    cdt::FlipStack stack = {{0, 0}};
    TickCount progress;
    EXPECT_EQ(m.legalize_with_progress(stack, progress), cdt::CONTINUE);
    expect_consistent(m);
    EXPECT_EQ(alive_count(m), 6u);
    EXPECT_TRUE(m.side_of(0, 2, 3));
    EXPECT_TRUE(m.side_of(1, 2, 3));
    EXPECT_FALSE(m.side_of(0, 0, 1));
    // Triangle 0 holds u, triangle 1 holds w; the outer neighbours point back accordingly.
    EXPECT_EQ(m.tris[2].n[0], 0u);
    EXPECT_EQ(m.tris[3].n[0], 1u);
    EXPECT_EQ(m.tris[4].n[0], 0u);
    EXPECT_EQ(m.tris[5].n[0], 1u);
}

TEST(CdtMesh, ConstrainedSideNeverFlips) {
    Cdt m = quad_fixture();
    m.constraint_lookup.insert({0, 1});
    m.constraints = {{0, 1}};
    const auto before = m.tris;
    cdt::FlipStack stack = {{0, 0}};
    TickCount progress;
    EXPECT_EQ(m.legalize_with_progress(stack, progress), cdt::CONTINUE);
    for (std::size_t t = 0; t < before.size(); ++t) {
        EXPECT_EQ(m.tris[t].v, before[t].v);
        EXPECT_EQ(m.tris[t].n, before[t].n);
    }
}

// The iteration cap: strict mode stops with the budget code, lenient mode just ends, leaving
// the rest of the stack.
TEST(CdtMesh, LegalizationCapEndsByMode) {
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
        Cdt m = quad_fixture();
        m.tris[4].alive = false; // entries naming a dead triangle are skipped, yet counted
        m.mode = mode;
        cdt::FlipStack stack(cdt::LEGALIZE_CAP + 5, {4, 0});
        TickCount progress;
        const std::uint8_t code = m.legalize_with_progress(stack, progress);
        EXPECT_EQ(code, mode == 0 ? cdt::CONTINUE : cdt::BUDGET_EXHAUSTED);
        EXPECT_EQ(stack.size(), 4u);
    }
}

TEST(CdtMesh, SplitsOfHullInteriorAndConstrainedSides) {
    { // hull side: side 1 of triangle 2, from p to its apex, has no neighbour
        Cdt m = quad_fixture();
        m.points.push_back({2, 2.5}); // midpoint of p (4,1) and (0,4)
        TickCount progress;
        EXPECT_EQ(m.split_on_edge_with_progress(2, 1, 8, progress), cdt::CONTINUE);
        EXPECT_FALSE(m.tris[2].alive);
        EXPECT_EQ(m.tris.size(), 8u);
        EXPECT_EQ(m.inside.size(), 8u);
        expect_consistent(m);
    }
    { // interior, constrained side u-w
        Cdt m = quad_fixture();
        m.constraint_lookup.insert({0, 1});
        m.constraints = {{0, 1}};
        m.enc_grid = cdt::build_enc_grid(m.constraints, m.points);
        ASSERT_GT(m.enc_grid.nx, 0u);
        m.points.push_back({4, 0});
        TickCount progress;
        EXPECT_EQ(m.split_on_edge_with_progress(0, 0, 8, progress), cdt::CONTINUE);
        EXPECT_FALSE(m.tris[0].alive);
        EXPECT_FALSE(m.tris[1].alive);
        EXPECT_EQ(m.tris.size(), 10u);
        expect_consistent(m);
        EXPECT_EQ(m.constraints, (std::vector<cdt::Edge>{{0, 8}, {1, 8}}));
        EXPECT_EQ(m.constraint_lookup, (cdt::EdgeSet{{0, 8}, {1, 8}}));
        EXPECT_EQ(m.enc_grid.nx, 0u);
        EXPECT_TRUE(m.enc_grid.centres.empty());
        EXPECT_EQ(sides_of(m).count({0, 8}), 1u);
        EXPECT_EQ(sides_of(m).count({1, 8}), 1u);
    }
}

TEST(CdtMesh, SkinnyTestAndTracking) {
    Cdt m;
    m.points = {{0, 0}, {8, 0},     {8, 1}, {0, 0}, {1, 0}, {0.5, std::sqrt(0.75)},
                {0, 0}, {1e-16, 0}, {0, 1}};
    m.steiner_end = 9;
    m.tris = {Tri{{0, 1, 2}, {NO_TRI, NO_TRI, NO_TRI}, true},
              Tri{{3, 4, 5}, {NO_TRI, NO_TRI, NO_TRI}, true},
              Tri{{6, 7, 8}, {NO_TRI, NO_TRI, NO_TRI}, true}};
    m.inside = {1, 1, 1};
    EXPECT_TRUE(m.tri_is_skinny(0, cdt::SKINNY_COS));  // sides 1, 8, sqrt 65
    EXPECT_FALSE(m.tri_is_skinny(1, cdt::SKINNY_COS)); // equilateral
    EXPECT_FALSE(m.tri_is_skinny(2, cdt::SKINNY_COS)); // shortest side 1e-16

    m.track_tri(0); // tracking off: nothing changes
    EXPECT_TRUE(m.skinny.empty());
    m.track_skinny = true;
    m.track_tri(0);
    EXPECT_TRUE(m.skinny.contains(0));
    m.inside[0] = 0; // outside
    m.track_tri(0);
    EXPECT_FALSE(m.skinny.contains(0));
    m.inside[0] = 1;
    m.track_tri(0);
    m.steiner_end = 2; // a corner at or beyond the super corners
    m.track_tri(0);
    EXPECT_FALSE(m.skinny.contains(0));
    m.steiner_end = 9;
    m.track_tri(0);
    m.tris[0].alive = false;
    m.track_tri(0);
    EXPECT_TRUE(m.skinny.empty());
}

// Erasing counts only edges that are present: an absent edge, one erased before, and the same
// pair the other way round leave the count alone; an erased edge can come back.
TEST(CdtEdgeSet, EraseCountsOnlyPresentEdges) {
    cdt::EdgeSet set{{0, 1}, {1, 2}, {2, 3}};
    struct Step {
        cdt::Edge erase;
        std::size_t size;
    };
    const Step steps[] = {{{1, 2}, 2}, {{1, 2}, 2}, {{2, 1}, 2}, {{7, 9}, 2}, {{0, 1}, 1}};
    for (const Step& s : steps) {
        set.erase(s.erase);
        EXPECT_EQ(set.size(), s.size) << s.erase.first << "-" << s.erase.second;
        EXPECT_FALSE(set.contains(s.erase));
    }
    EXPECT_EQ(set, (cdt::EdgeSet{{2, 3}}));
    set.insert({1, 2});
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set, (cdt::EdgeSet{{1, 2}, {2, 3}}));
    cdt::EdgeSet empty;
    empty.erase({0, 1});
    EXPECT_EQ(empty.size(), 0u);
}

// ---- build ----

TEST(CdtBuild, ThreePointsGiveOneTriangleOfInputs) {
    const auto result = Cdt::build_from({{0, 0}, {1, 0}, {0, 1}}, {});
    const Cdt& m = built_of(result);
    expect_consistent(m);
    std::size_t all_input = 0;
    for (const Tri& t : m.tris)
        if (t.alive && t.v[0] < 3 && t.v[1] < 3 && t.v[2] < 3) ++all_input;
    EXPECT_EQ(all_input, 1u);
}

TEST(CdtBuild, DegenerateInputsFail) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<Vec2d> points;
    };
    const std::vector<Case> cases = {
        {"identical", {{1, 1}, {1, 1}, {1, 1}}},
        {"two points", {{0, 0}, {1, 0}}},
        {"NaN first", {{nan, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"NaN last", {{0, 0}, {1, 0}, {0, 1}, {1, nan}}},
        {"infinite", {{0, 0}, {inf, 0}, {0, 1}}},
        {"extent overflows", {{-1.7e308, 0}, {1.7e308, 0}, {0, 1}}},
    };
    for (const auto& c : cases) {
        TickCount progress;
        auto result = Cdt::build_from_with_progress_mode(c.points, {}, 0, 0, progress);
        EXPECT_TRUE(std::holds_alternative<cdt::Failed>(result)) << c.name;
        if (c.points.size() < 3) {
            EXPECT_EQ(progress.ticks, 0u) << c.name;
        }
    }
}

TEST(CdtBuild, ZeroBudgetStopsAtTheFirstTick) {
    cdt::budgeted_progress progress(0);
    auto result = Cdt::build_from_with_progress_mode({{0, 0}, {1, 0}, {0, 1}}, {}, 0, 0, progress);
    const auto* stopped = std::get_if<cdt::Stopped>(&result);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, cdt::BUDGET_EXHAUSTED);
    EXPECT_EQ(progress.steps, 1u);
}

// n ticks taken at once are n single ticks in a row: the same count (across the wrap of the
// counter), the same steps, and a stop on the same tick with the same answer.
TEST(CdtProgress, ManyTicksAreSingleTicksInARow) {
    struct Case {
        std::uint64_t limit, steps, n;
        std::uint32_t ticks;
    };
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {10, 0, 0, 0},
        {10, 0, 10, 0},
        {10, 0, 11, 0},
        {10, 0, 50, 4090},
        {10, 10, 1, 0},
        {10, 12, 3, 0},
        {0, 0, 1, 0},
        {MAX, 0, 9000, 0},
        {MAX, MAX - 2, 5, 7},
        {100, 40, 60, 4095},
        {100, 40, 61, 0xFFFFFFF0u},
        {100, MAX, 3, 0},
        {100, MAX - 1, 3, 0},
    };
    for (const Case& c : cases) {
        cdt::budgeted_progress one(c.limit), many(c.limit);
        one.steps = many.steps = c.steps;
        one.ticks = many.ticks = c.ticks;
        std::uint8_t want = cdt::CONTINUE;
        for (std::uint64_t i = 0; i < c.n && want == cdt::CONTINUE; ++i) want = one.tick();
        EXPECT_EQ(many.tick_many(c.n), want) << c.limit << " " << c.steps << " " << c.n;
        EXPECT_EQ(many.steps, one.steps) << c.limit << " " << c.steps << " " << c.n;
        EXPECT_EQ(many.ticks, one.ticks) << c.limit << " " << c.steps << " " << c.n;

        cdt::counted_progress counted_one, counted_many;
        counted_one.ticks = counted_many.ticks = c.ticks;
        for (std::uint64_t i = 0; i < c.n; ++i) counted_one.tick();
        EXPECT_EQ(counted_many.tick_many(c.n), cdt::CONTINUE);
        EXPECT_EQ(counted_many.ticks, counted_one.ticks) << c.ticks << " " << c.n;
    }
}

int polls_seen = 0;

// Most ticks only count, inline; a tick at a multiple of 4096 polls the hook (but for an
// unbounded progress) and a tick past a budget's limit stops. Ticks one at a time from several
// starting counts, with runs taken at once in between, must each count, poll and answer as that
// tick does, across the wrap of both counts.
TEST(CdtProgress, EveryTickPollsAndStopsWhereItsCountSays) {
    // The hook is process-wide and installed once; it is set here directly and put back.
    const progress::Hook saved = progress::HOOK.exchange(+[] { ++polls_seen; });
    struct Case {
        std::uint64_t limit, steps;
        std::uint32_t ticks;
        std::uint64_t n, many_at, many;
    };
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {10'000, 0, 0, 10'010, 0, 0},
        {5'000, 100, 4'000, 5'010, 50, 3},
        {4'096, 0, 0, 4'100, 4'000, 90},
        {0, 0, 0, 3, 0, 0},
        {MAX, MAX - 3, 0xFFFFF000u, 9'000, 2, 4'100},
        {100, MAX - 1, 4'094, 10, 0, 0},
        {8'192, 0, 4'095, 9'000, 8'190, 1},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.limit) + " " + std::to_string(c.steps) + " " + std::to_string(c.ticks);
        cdt::budgeted_progress budgeted(c.limit);
        cdt::counted_progress counted;
        cdt::unbounded_progress unbounded;
        budgeted.steps = counted.steps = unbounded.steps = c.steps;
        budgeted.ticks = counted.ticks = unbounded.ticks = c.ticks;
        std::uint32_t ticks = c.ticks;
        std::uint64_t steps = c.steps;
        for (std::uint64_t i = 0; i < c.n; ++i) {
            if (i == c.many_at && c.many != 0) {
                // Within the limit: the run continues, and the single ticks go on from it.
                if (c.limit != MAX && (steps >= c.limit || c.limit - steps < c.many)) continue;
                EXPECT_EQ(budgeted.tick_many(c.many), cdt::CONTINUE) << name;
                EXPECT_EQ(counted.tick_many(c.many), cdt::CONTINUE) << name;
                EXPECT_EQ(unbounded.tick_many(c.many), cdt::CONTINUE) << name;
                ticks += static_cast<std::uint32_t>(c.many);
                steps += c.many;
            }
            ++ticks;
            ++steps;
            const int before = polls_seen;
            const std::uint8_t want = steps > c.limit ? cdt::BUDGET_EXHAUSTED : cdt::CONTINUE;
            ASSERT_EQ(budgeted.tick(), want) << name << " tick " << i;
            ASSERT_EQ(polls_seen - before, ticks % 4096 == 0 ? 1 : 0) << name << " tick " << i;
            ASSERT_EQ(counted.tick(), cdt::CONTINUE) << name << " tick " << i;
            // The unbounded progress never polls.
            ASSERT_EQ(unbounded.tick(), cdt::CONTINUE) << name << " tick " << i;
            ASSERT_EQ(polls_seen - before, ticks % 4096 == 0 ? 2 : 0) << name << " tick " << i;
            ASSERT_EQ(budgeted.ticks, ticks) << name << " tick " << i;
            ASSERT_EQ(budgeted.steps, steps) << name << " tick " << i;
            ASSERT_EQ(counted.ticks, ticks) << name << " tick " << i;
            ASSERT_EQ(unbounded.ticks, ticks) << name << " tick " << i;
            ASSERT_EQ(unbounded.steps, steps) << name << " tick " << i;
        }
    }
    progress::HOOK.store(saved);
}

// Points on the sides of a square send most insertions' point location past its walk to the scan
// of every triangle, whose ticks are charged once it is done: a budget still stops the build on
// its own tick, however far the build has come, and a budget that suffices sees every step.
TEST(CdtBuild, ABudgetStopsOnItsOwnTickWhereverTheBuildIs) {
    std::vector<Vec2d> points = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    for (int i = 1; i < 8; ++i) {
        points.push_back({double(i), 0});
        points.push_back({8, double(i)});
        points.push_back({double(i), 8});
        points.push_back({0, double(i)});
        points.push_back({double(i), double(8 - i) / 2});
    }
    cdt::budgeted_progress unbounded(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(std::holds_alternative<cdt::Built>(
        Cdt::build_from_with_progress_mode(points, {}, 0, 0, unbounded)));
    const std::uint64_t total = unbounded.steps;
    ASSERT_GT(total, 200u);
    for (std::uint64_t limit = 0; limit <= total + 1; limit += 1 + total / 97) {
        cdt::budgeted_progress progress(limit);
        const auto result = Cdt::build_from_with_progress_mode(points, {}, 0, 0, progress);
        if (limit < total) {
            const auto* stopped = std::get_if<cdt::Stopped>(&result);
            ASSERT_TRUE(stopped) << limit;
            EXPECT_EQ(stopped->code, cdt::BUDGET_EXHAUSTED) << limit;
            EXPECT_EQ(progress.steps, limit + 1) << limit;
        } else {
            EXPECT_TRUE(std::holds_alternative<cdt::Built>(result)) << limit;
            EXPECT_EQ(progress.steps, total) << limit;
        }
    }
}

TEST(CdtBuild, RepeatedPointIsSkipped) {
    const std::vector<Vec2d> base = {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {1, 1}};
    auto plain = Cdt::build_from(base, {});
    std::vector<Vec2d> repeated = base;
    repeated.push_back({3, 2});
    auto again = Cdt::build_from(repeated, {});
    ASSERT_TRUE(std::holds_alternative<cdt::Built>(plain));
    ASSERT_TRUE(std::holds_alternative<cdt::Built>(again));
    EXPECT_EQ(std::get<cdt::Built>(plain).cdt.tris.size(),
              std::get<cdt::Built>(again).cdt.tris.size());
}

TEST(CdtBuild, CollinearPointsAreAllInserted) {
    const auto result = Cdt::build_from({{0, 0}, {1, 1}, {2, 2}}, {});
    const Cdt& m = built_of(result);
    expect_consistent(m);
    std::set<std::uint32_t> used;
    for (const Tri& t : m.tris) {
        if (!t.alive) continue;
        EXPECT_FALSE(t.v[0] < 3 && t.v[1] < 3 && t.v[2] < 3);
        for (const auto v : t.v) used.insert(v);
    }
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(used.contains(i)) << i;
}

// The location scan keeps what it reads of each triangle slot (its corners' box and whether they
// are collinear) while the slot keeps its corners: a slot rewritten since is read anew, and a
// collinear triangle beyond its box is asked in full, since a point on its line has it on its
// boundary. Without a walk (no last triangle) the scan answers.
TEST(CdtBuild, TheLocationScanReadsRewrittenSlotsAnew) {
    Cdt m;
    m.points = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {10, 0}, {14, 0}, {10, 4}, {3, 4}, {5, 0}};
    const std::array<std::uint32_t, 3> none{NO_TRI, NO_TRI, NO_TRI};
    m.tris = {Tri{{0, 1, 2}, none, true}, Tri{{4, 5, 6}, none, true}};
    m.last_tri = NO_TRI;
    cdt::unbounded_progress progress;
    std::uint8_t code = cdt::CONTINUE;
    // (3, 0) lies on the line of the flat triangle 0, beyond its box.
    EXPECT_EQ(m.locate_for_build(3, progress, code), std::optional<std::uint32_t>{0});
    m.tris[0].alive = false;
    EXPECT_EQ(m.locate_for_build(3, progress, code), std::nullopt);
    // Slot 1 rewritten around the point, which is its corner and the low end of its box.
    m.tris[1] = Tri{{3, 8, 7}, none, true};
    EXPECT_EQ(m.locate_for_build(3, progress, code), std::optional<std::uint32_t>{1});
    // Slot 0 rewritten too: a point strictly inside both is held by the first.
    m.points.push_back({3.5, 1});
    m.tris[0] = Tri{{3, 8, 7}, none, true};
    m.tris[1] = Tri{{3, 8, 7}, none, true};
    EXPECT_EQ(m.locate_for_build(9, progress, code), std::optional<std::uint32_t>{0});
    EXPECT_EQ(code, cdt::CONTINUE);
}

// Where the build's walk ends on a triangle with the point on its side or at its corner, the
// answer is the one of the scan in index order: the first triangle holding the point strictly,
// else the first with the point on its boundary. Asked of a lattice's triangulation (repeated
// points included) for every corner, every side's midpoint and points strictly inside, with the
// walk started from every triangle in turn.
TEST(CdtBuild, WalksEndingOnASideOrCornerAnswerAsTheScan) {
    std::vector<Vec2d> lattice;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) lattice.push_back({double(x), double(y) * 0.5});
    lattice.push_back({3, 1});
    lattice.push_back({0, 0});
    Cdt m = built_of(Cdt::build_from(lattice, {}));
    ASSERT_FALSE(m.tris.empty());
    const auto holds = [&](const Tri& t, const Vec2d& x, bool strictly) {
        for (int k = 0; k < 3; ++k) {
            const double o = cdt::orient2d(m.points[t.v[k]], m.points[t.v[(k + 1) % 3]], x);
            if (strictly ? !(o > 0.0) : o < 0.0) return false;
        }
        return true;
    };
    const auto scanned = [&](const Vec2d& x) -> std::optional<std::uint32_t> {
        for (const bool strictly : {true, false})
            for (std::uint32_t t = 0; t < m.tris.size(); ++t)
                if (m.tris[t].alive && holds(m.tris[t], x, strictly)) return t;
        return std::nullopt;
    };
    std::vector<Vec2d> queries;
    for (std::size_t i = 0; i < lattice.size(); ++i) queries.push_back(m.points[i]);
    for (const cdt::Edge& e : sides_of(m)) {
        if (e.second >= lattice.size()) continue;
        const Vec2d& a = m.points[e.first];
        const Vec2d& b = m.points[e.second];
        queries.push_back({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5});
    }
    queries.push_back({2.25, 1.125});
    queries.push_back({5.5, 0.2});
    std::size_t on_boundary = 0;
    for (const Vec2d& q : queries) {
        m.points.push_back(q);
        const auto p = static_cast<std::uint32_t>(m.points.size() - 1);
        const std::optional<std::uint32_t> want = scanned(q);
        ASSERT_TRUE(want.has_value());
        on_boundary += !holds(m.tris[*want], q, true);
        for (std::uint32_t start = 0; start < m.tris.size(); ++start) {
            if (!m.tris[start].alive) continue;
            m.last_tri = start;
            cdt::unbounded_progress progress;
            std::uint8_t code = cdt::CONTINUE;
            ASSERT_EQ(m.locate_for_build(p, progress, code), want)
                << "(" << q.x << ", " << q.y << ") from " << start;
            EXPECT_EQ(code, cdt::CONTINUE);
        }
        m.points.pop_back();
    }
    EXPECT_GT(on_boundary, lattice.size());
}

TEST(CdtBuild, SegmentsCollapseAndBadOnesAreDropped) {
    std::vector<Vec2d> points;
    for (int i = 0; i < 10; ++i) points.push_back({std::cos(i * 0.6283), std::sin(i * 0.6283)});
    const std::vector<cdt::Segment> segments = {{2, 1}, {1, 2}, {1, 1}, {1, 99}};
    auto result = Cdt::build_from(points, segments);
    auto* built = std::get_if<cdt::Built>(&result);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->cdt.constraints, (std::vector<cdt::Edge>{{1, 2}}));
    EXPECT_EQ(built->cdt.constraint_lookup.size(), 1u);
}

TEST(CdtBuild, PointOnAConstrainedSideSplitsIt) {
    // One Steiner slot for the point (2, 0) on the constrained side 0-1.
    cdt::unbounded_progress progress;
    auto result = Cdt::build_from_with_progress_mode(
        {{0, 0}, {4, 0}, {2, 3}, {2, -3}}, std::vector<cdt::Segment>{{0, 1}}, 1, 0, progress);
    auto& m1 = std::get<cdt::Built>(result).cdt;
    ASSERT_TRUE(sides_of(m1).contains({0, 1}));
    std::uint32_t t = NO_TRI;
    for (std::uint32_t i = 0; i < m1.tris.size(); ++i)
        if (m1.tris[i].alive && m1.side_of(i, 0, 1)) t = i;
    ASSERT_NE(t, NO_TRI);
    ASSERT_TRUE(m1.insert_steiner({2, 0}, t));
    expect_consistent(m1);
    EXPECT_EQ(m1.constraints, (std::vector<cdt::Edge>{{0, 4}, {1, 4}}));
    EXPECT_FALSE(m1.constraint_lookup.contains({0, 1}));
    EXPECT_TRUE(sides_of(m1).contains({0, 4}));
    EXPECT_TRUE(sides_of(m1).contains({1, 4}));
}

// ---- recovery and marking ----

TEST(CdtRecovery, NoConstraintsMarksNothingInside) {
    auto result = Cdt::build_from({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {});
    auto& m = std::get<cdt::Built>(result).cdt;
    TickCount progress;
    const auto r = m.enforce_constraints_with_progress(progress);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(progress.ticks, alive_count(m));
    for (const auto f : m.inside_flags()) EXPECT_EQ(f, 0);
    EXPECT_TRUE(m.emit().indices.empty());
}

TEST(CdtRecovery, ConstraintsAlreadyPresentNeedNoFlip) {
    // A convex ring: its sides are Delaunay sides already.
    std::vector<Vec2d> ring;
    for (int i = 0; i < 12; ++i)
        ring.push_back({std::cos(i * 0.5235987755982988), std::sin(i * 0.5235987755982988)});
    const auto pslg = cdt::rings_to_pslg(std::vector<std::vector<Vec2d>>{ring});
    auto plain = Cdt::build_from(pslg.points, {});
    auto constrained = Cdt::build_from(pslg.points, pslg.segments);
    const auto& a = std::get<cdt::Built>(plain).cdt;
    const auto& b = std::get<cdt::Built>(constrained).cdt;
    ASSERT_EQ(a.tris.size(), b.tris.size());
    for (std::size_t t = 0; t < a.tris.size(); ++t) EXPECT_EQ(a.tris[t].v, b.tris[t].v);
}

TEST(CdtRecovery, ImpossibleConstraintsFail) {
    // Through another point.
    auto through = Cdt::build_from({{0, 0}, {1, 0}, {2, 0}, {1, 1}, {1, -1}}, {{{0, 2}}});
    EXPECT_TRUE(std::holds_alternative<cdt::Failed>(through));
    // Two crossing diagonals of a square.
    auto crossing = Cdt::build_from({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{{0, 2}, {1, 3}}});
    EXPECT_TRUE(std::holds_alternative<cdt::Failed>(crossing));
}

// A missing constraint is recovered by flips: a long diagonal across a fan of points.
TEST(CdtRecovery, MissingConstraintIsFlippedIn) {
    std::vector<Vec2d> points = {{0, 0}, {10, 0.5}};
    for (int i = 1; i < 10; ++i) {
        points.push_back({double(i), 1.0 + 0.01 * i});
        points.push_back({double(i) + 0.3, -1.0 - 0.01 * i});
    }
    auto plain = Cdt::build_from(points, {});
    ASSERT_FALSE(sides_of(std::get<cdt::Built>(plain).cdt).contains({0, 1}));
    auto result = Cdt::build_from(points, {{{0, 1}}});
    auto* built = std::get_if<cdt::Built>(&result);
    ASSERT_TRUE(built);
    expect_consistent(built->cdt);
    EXPECT_TRUE(sides_of(built->cdt).contains({0, 1}));
}

double tri_area(const std::vector<Vec2d>& p, const std::vector<std::size_t>& idx, std::size_t t) {
    const Vec2d a = p[idx[3 * t]], b = p[idx[3 * t + 1]], c = p[idx[3 * t + 2]];
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// The total signed area of the triangles and the smallest one.
struct Areas {
    double sum = 0;
    double smallest = std::numeric_limits<double>::infinity();
};
Areas areas_of(const cdt::Triangulation& tr) {
    Areas out;
    for (std::size_t t = 0; t < tr.indices.size() / 3; ++t) {
        const double a = tri_area(tr.points, tr.indices, t);
        out.sum += a;
        out.smallest = std::min(out.smallest, a);
    }
    return out;
}

std::set<cdt::Edge> output_edges(const cdt::Triangulation& tr) {
    std::set<cdt::Edge> out;
    for (std::size_t i = 0; i < tr.indices.size(); i += 3)
        for (int k = 0; k < 3; ++k)
            out.insert(cdt::edge_key(static_cast<std::uint32_t>(tr.indices[i + k]),
                                     static_cast<std::uint32_t>(tr.indices[i + (k + 1) % 3])));
    return out;
}

const std::vector<Vec2d> OUTER = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
const std::vector<std::vector<Vec2d>> HOLE = {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}};

TEST(CdtRegions, SquareWithSquareHole) {
    auto rings = HOLE;
    rings.insert(rings.begin(), OUTER);
    const auto pslg = cdt::rings_to_pslg(rings);
    auto result = Cdt::build_from(pslg.points, pslg.segments);
    auto& m = std::get<cdt::Built>(result).cdt;
    const auto flags = m.inside_flags();
    for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
        const Tri& tri = m.tris[t];
        if (!tri.alive) {
            EXPECT_EQ(flags[t], 0);
            continue;
        }
        const bool super = tri.v[0] >= 8 || tri.v[1] >= 8 || tri.v[2] >= 8;
        const bool hole = tri.v[0] >= 4 && tri.v[1] >= 4 && tri.v[2] >= 4 && !super;
        EXPECT_EQ(flags[t], super || hole ? 0 : 1) << t;
    }

    for (const bool refined : {false, true}) {
        const auto tr = refined ? cdt::triangulate_refined(OUTER, HOLE)
                                : cdt::triangulate_constrained(OUTER, HOLE);
        ASSERT_TRUE(tr);
        double area = 0;
        for (std::size_t t = 0; t < tr->indices.size() / 3; ++t) {
            const double a = tri_area(tr->points, tr->indices, t);
            EXPECT_GT(a, 0.0);
            area += a;
            const Vec2d c{(tr->points[tr->indices[3 * t]].x + tr->points[tr->indices[3 * t + 1]].x +
                           tr->points[tr->indices[3 * t + 2]].x) /
                              3,
                          (tr->points[tr->indices[3 * t]].y + tr->points[tr->indices[3 * t + 1]].y +
                           tr->points[tr->indices[3 * t + 2]].y) /
                              3};
            EXPECT_FALSE(c.x > 1 && c.x < 3 && c.y > 1 && c.y < 3) << "centroid in the hole";
        }
        EXPECT_EQ(area, 16.0 - 4.0);
        const auto edges = output_edges(*tr);
        for (const auto& s : pslg.segments)
            EXPECT_TRUE(edges.contains(cdt::edge_key(static_cast<std::uint32_t>(s.first),
                                                     static_cast<std::uint32_t>(s.second))));
    }
}

TEST(CdtRegions, DegenerateTriangleKeepsStoredOrder) {
    Cdt m;
    m.points = {{0, 0}, {1, 0}, {2, 0}, {5, 5}, {6, 5}, {5, 6}};
    m.steiner_end = 6;
    m.next_free = 6;
    // A flat triangle inside a ring of constraints around it: depth 1 through side 0-2... keep
    // it simple: the triangle touches nothing, gets depth 0 and is outside unless a constraint
    // is crossed, so emit a second copy across a constrained side.
    m.tris = {Tri{{3, 4, 5}, {1, NO_TRI, NO_TRI}, true}, Tri{{2, 1, 0}, {0, NO_TRI, NO_TRI}, true}};
    m.constraint_lookup.insert({3, 4});
    m.constraints = {{3, 4}};
    const auto tr = m.emit();
    ASSERT_EQ(tr.indices.size(), 3u);
    EXPECT_EQ(tr.indices, (std::vector<std::size_t>{2, 1, 0}));
}

// ---- entry points ----

TEST(CdtEntry, FewerThanThreePointsGiveNothing) {
    EXPECT_FALSE(cdt::triangulate_pslg(std::vector<Vec2d>{{0, 0}, {1, 0}}, {}));
    EXPECT_FALSE(cdt::triangulate_constrained(std::vector<Vec2d>{{0, 0}, {1, 0}}, {}));
    EXPECT_FALSE(cdt::triangulate_refined(std::vector<Vec2d>{{0, 0}, {1, 0}}, {}));
}

TEST(CdtEntry, SquareGivesTwoTrianglesAndNeedsNoRefinement) {
    const auto c = cdt::triangulate_constrained(OUTER, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->points.size(), 4u);
    ASSERT_EQ(c->indices.size(), 6u);
    EXPECT_GT(areas_of(*c).smallest, 0.0);
    const auto r = cdt::triangulate_refined(OUTER, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->points.size(), 4u);
    EXPECT_EQ(r->indices, c->indices);
}

TEST(CdtEntry, PslgCoversTheHullAndKeepsThePoints) {
    // An L-shaped ring of segments inside a square hull: the triangles outside the L come too.
    const std::vector<Vec2d> points = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {2, 2}};
    const std::vector<cdt::Segment> segments = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
    const auto tr = cdt::triangulate_pslg(points, segments);
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->points, points);
    EXPECT_EQ(areas_of(*tr).sum, 4.0);
    const auto inside =
        cdt::triangulate_constrained(std::vector<Vec2d>(points.begin(), points.begin() + 6), {});
    ASSERT_TRUE(inside);
    EXPECT_LT(inside->indices.size(), tr->indices.size());
}

// A lattice inserted in scrambled order: most points land on a side of the triangulation made so
// far, where the walk stops and the location scans every triangle. Each point must still be
// placed: a triangulation of the lattice that uses every point is of lattice triangles only.
TEST(CdtEntry, LatticePointsOnSidesAreEachPlaced) {
    constexpr int N = 9;
    std::vector<Vec2d> points;
    for (int i = 0; i < N * N; ++i) {
        const int k = (i * 37) % (N * N);
        points.push_back({double(k % N), double(k / N)});
    }
    const auto tr = cdt::triangulate_pslg(points, {});
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->points, points);
    // 2n - h - 2 triangles for n points, h of them on the hull.
    ASSERT_EQ(tr->indices.size() / 3, std::size_t(2 * N * N - 4 * (N - 1) - 2));
    const std::set<std::size_t> used(tr->indices.begin(), tr->indices.end());
    EXPECT_EQ(used.size(), points.size());
    for (std::size_t t = 0; t < tr->indices.size() / 3; ++t)
        EXPECT_EQ(tri_area(tr->points, tr->indices, t), 0.5) << t;
}

TEST(CdtEntry, ThinRectangleIsLeftAsItIs) {
    const std::vector<Vec2d> thin = {{0, 0}, {10, 0}, {10, 1}, {0, 1}};
    const auto c = cdt::triangulate_constrained(thin, {});
    const auto r = cdt::triangulate_refined(thin, {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->points, c->points);
    EXPECT_EQ(r->indices, c->indices);
}

TEST(CdtEntry, SteinerLimitsAndBudgets) {
    struct Case {
        std::size_t n;
        std::uint32_t limit;
    };
    for (const Case c : {Case{0, 32}, Case{4, 32}, Case{10, 32}, Case{11, 33}, Case{7000, 20000},
                         Case{std::numeric_limits<std::size_t>::max(), 20000}})
        EXPECT_EQ(cdt::steiner_limit(c.n), c.limit) << c.n;
    EXPECT_EQ(cdt::step_budget(0), 4'194'304u);
    EXPECT_EQ(cdt::step_budget(10), 10u * 2048 + 4'194'304u);
    EXPECT_EQ(cdt::step_budget(std::numeric_limits<std::size_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
}

// A tiny triangular hole in a square grades the mesh towards it without end: refinement stops
// after exactly its Steiner limit of insertions and still answers a mesh of the region.
TEST(CdtEntry, RefinementStopsAtTheSteinerLimit) {
    const std::vector<Vec2d> outer = {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}};
    for (const int holes : {1, 2}) {
        std::vector<std::vector<Vec2d>> rings;
        for (const Vec2d c : {Vec2d{0.3, 0.4}, Vec2d{0.7, 0.6}})
            if (static_cast<int>(rings.size()) < holes)
                rings.push_back({c, {c.x + 1e-4, c.y + 1e-4}, {c.x, c.y + 1e-4}});
        const std::size_t n = outer.size() + 3 * rings.size();
        const auto r = cdt::triangulate_refined(outer, rings);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->points.size(), n + cdt::steiner_limit(n)) << n;
        const double expected = 1.0 - 0.5e-8 * static_cast<double>(rings.size());
        EXPECT_NEAR(areas_of(*r).sum, expected, 1e-12);
    }
}

TEST(CdtEntry, ShortHolesAreIgnoredAndHolesAloneBoundByParity) {
    const std::vector<std::vector<Vec2d>> short_hole = {{{1, 1}, {2, 2}}};
    const auto c = cdt::triangulate_constrained(OUTER, short_hole);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->points.size(), 4u);
    // No outer ring: the hole's inside is depth 1, so it is the region.
    const auto only = cdt::triangulate_constrained(std::vector<Vec2d>{{0, 0}}, HOLE);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->points.size(), 4u);
    EXPECT_EQ(areas_of(*only).sum, 4.0);
}

// A flat input: 101 points of a shallow arc, 1000 wide and 1 high. Every triangle's
// circumcircle is about the arc's circle, which holds super-triangle corners, so plain
// insertion keeps none of them; the hull is closed all the same: every hull side is a side of
// the output and the triangles cover the hull's area.
TEST(CdtEntry, FlatInputKeepsEveryHullTriangle) {
    std::vector<Vec2d> points;
    const double radius = 125000.5; // sagitta 1 over the chord of 1000
    for (int i = 0; i <= 100; ++i) {
        const double x = -500.0 + 10.0 * i;
        points.push_back({x, std::sqrt(radius * radius - x * x) - (radius - 1.0)});
    }
    const auto tr = cdt::triangulate_pslg(points, {});
    ASSERT_TRUE(tr);
    const Areas areas = areas_of(*tr);
    EXPECT_GE(areas.smallest, 0.0);
    const double area = areas.sum;
    double hull_area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec2d a = points[i], b = points[(i + 1) % points.size()];
        hull_area -= 0.5 * (a.x * b.y - b.x * a.y); // the arc runs clockwise
    }
    EXPECT_NEAR(area, hull_area, 1e-9 * hull_area);
    EXPECT_EQ(tr->indices.size() / 3, points.size() - 2);
    const auto edges = output_edges(*tr);
    EXPECT_TRUE(edges.contains({0, 100}));
    for (std::uint32_t i = 0; i < 100; ++i) EXPECT_TRUE(edges.contains({i, i + 1})) << i;
}

// ---- refined polygon triangulation ----

TEST(RefinedPolygon, DeclinesPastTheEarcutLimit) {
    std::vector<Vec2d> ring;
    for (int i = 0; i < 5000; ++i) {
        const double th = i * 6.283185307179586 / 5000;
        ring.push_back({std::cos(th), std::sin(th)});
    }
    ring[17].x = std::nan(""); // the refined triangulation declines
    auto refused = triangulation::refined_impl(ring, {}, 4096);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Triangulation failed: the quality CDT declined 5000 vertices, past the earcut "
              "limit of 4096");
    auto unlimited = triangulation::refined_impl(ring, {}, std::numeric_limits<std::size_t>::max());
    if (!unlimited) {
        EXPECT_EQ(unlimited.error().message().find("declined"), std::string::npos);
    }

    auto small = triangulation::refined_impl(std::vector<Vec2d>{{0, 0}, {1, 0}}, {}, 4096);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(),
              "Triangulation failed: Need at least 3 points in outer boundary");
}

TEST(RefinedPolygon, ShortHolesAreLeftOutEverywhere) {
    const std::vector<std::vector<Vec2d>> holes = {{{1, 1}, {2, 2}}, HOLE[0]};
    const auto mesh = triangulation::refined_impl(OUTER, holes, 4096);
    ASSERT_TRUE(mesh);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(mesh->points[i], i < 4 ? OUTER[i] : HOLE[0][i - 4]);
    // A collinear outer ring makes the refined triangulation decline: ear clipping answers
    // over the same numbering, or fails with its own message.
    const std::vector<Vec2d> flat = {{0, 0}, {1, 0}, {2, 0}};
    const auto fallback = triangulation::refined_impl(flat, holes, 4096);
    if (fallback) {
        EXPECT_EQ(fallback->points.size(), 7u);
    }
}

} // namespace
