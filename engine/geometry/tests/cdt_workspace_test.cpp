// The constrained Delaunay triangulation's cheaper paths against the plain ones: a Cdt built
// again and again (as the entry points' per-thread workspace is) against fresh builds, the
// skipped legalization tests against full legalization, the inline orientation filter against
// the kernel, and the in-circle test's single second stage against the staged composition.
#include "cdt.hpp"
#include "cdt/incircle.hpp"
#include "cdt/predicates.hpp"
#include "kernel/adaptive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessik::geometry;
using cdt::Cdt;

struct Input {
    std::string name;
    std::vector<Vec2d> outer;
    std::vector<std::vector<Vec2d>> holes;
};

std::vector<Vec2d> regular(std::size_t n, double r, Vec2d c, bool clockwise) {
    std::vector<Vec2d> ring;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        ring.push_back({c.x + r * std::cos(a), c.y + (clockwise ? -1 : 1) * r * std::sin(a)});
    }
    return ring;
}

// Shapes whose in-circle tests are mostly undecided by the filter (cocircular corners, points
// on one line, a ring closed by repeating its first point), a wall cap turned off the axes,
// one that fails (all points on a line), and a ring large enough that the workspace gives its
// buffers back after it.
std::vector<Input> inputs() {
    std::vector<Input> in;
    in.push_back({"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}});
    in.push_back({"wall_with_wide_opening",
                  {{0, 0}, {5, 0}, {5, 0.3}, {0, 0.3}},
                  {{{1.1, -0.05}, {1.1, 0.35}, {2.3, 0.35}, {2.3, -0.05}}}});
    in.push_back({"rect_three_holes",
                  {{0, 0}, {6, 0}, {6, 3}, {0, 3}},
                  {{{0.5, 1}, {0.5, 2}, {1.5, 2}, {1.5, 1}},
                   {{2.5, 1}, {2.5, 2}, {3.5, 2}, {3.5, 1}},
                   {{4.5, 1}, {4.5, 2}, {5.5, 2}, {5.5, 1}}}});
    in.push_back(
        {"regular_24_hole_6", regular(24, 3, {0, 0}, false), {regular(6, 1, {0, 0}, true)}});
    in.push_back({"collinear_runs",
                  {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}},
                  {}});
    in.push_back({"closed_ring", {{0, 0}, {4, 0}, {4, 4}, {2, 5}, {0, 4}, {0, 0}}, {}});
    {
        Input turned{"turned_wall", {}, {{}}};
        const double ca = std::cos(0.7), sa = std::sin(0.7);
        const auto at = [&](double x, double y) {
            return Vec2d{100 + x * ca - y * sa, 50 + x * sa + y * ca};
        };
        turned.outer = {at(0, 0), at(5.3, 0), at(5.3, 0.3), at(0, 0.3)};
        turned.holes[0] = {at(1.1, -0.05), at(1.1, 0.35), at(2.3, 0.35), at(2.3, -0.05)};
        in.push_back(std::move(turned));
    }
    in.push_back({"all_on_a_line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}});
    {
        Input grid{"grid_points", {}, {}};
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> coord(-5, 5);
        for (int i = 0; i < 14; ++i) grid.outer.push_back({double(coord(rng)), double(coord(rng))});
        in.push_back(std::move(grid));
    }
    {
        // Its refined build reserves more triangles than the workspace keeps.
        Input big{"wavy_ring_3000", {}, {}};
        for (std::size_t i = 0; i < 3000; ++i) {
            const double a = 2 * M_PI * static_cast<double>(i) / 3000.0;
            const double r = 100.0 * (1.0 + 0.05 * std::sin(7.0 * a) + 0.02 * double(i % 2));
            big.outer.push_back({r * std::cos(a), r * std::sin(a)});
        }
        in.push_back(std::move(big));
    }
    return in;
}

cdt::Pslg pslg_of(const Input& in) {
    std::vector<std::vector<Vec2d>> rings{in.outer};
    for (const auto& h : in.holes)
        if (h.size() > 2) rings.push_back(h);
    return cdt::rings_to_pslg(rings);
}

// Every triangle ever created, dead ones too, with its links, and the points and constraints.
void expect_same_cdt(const Cdt& a, const Cdt& b, const std::string& name) {
    ASSERT_EQ(a.tris.size(), b.tris.size()) << name;
    for (std::size_t t = 0; t < a.tris.size(); ++t) {
        EXPECT_EQ(a.tris[t].v, b.tris[t].v) << name << " triangle " << t;
        EXPECT_EQ(a.tris[t].n, b.tris[t].n) << name << " triangle " << t;
        EXPECT_EQ(a.tris[t].alive, b.tris[t].alive) << name << " triangle " << t;
    }
    ASSERT_EQ(a.points.size(), b.points.size()) << name;
    EXPECT_EQ(0, std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec2d)))
        << name;
    EXPECT_EQ(a.constraints, b.constraints) << name;
    EXPECT_EQ(a.inside, b.inside) << name;
}

void expect_same(const std::optional<cdt::Triangulation>& a,
                 const std::optional<cdt::Triangulation>& b, const std::string& name) {
    ASSERT_EQ(a.has_value(), b.has_value()) << name;
    if (!a) return;
    EXPECT_EQ(a->indices, b->indices) << name;
    ASSERT_EQ(a->points.size(), b->points.size()) << name;
    EXPECT_EQ(0, std::memcmp(a->points.data(), b->points.data(), a->points.size() * sizeof(Vec2d)))
        << name;
}

TEST(CdtWorkspace, ReusedCdtBuildsWhatFreshOnesBuild) {
    const auto all = inputs();
    Cdt reused;
    // Small after large and large after small, every input twice.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Input& in = all[round == 0 ? i : all.size() - 1 - i];
            const cdt::Pslg g = pslg_of(in);
            const std::uint32_t extra = round == 0 ? 0 : cdt::steiner_limit(g.points.size());
            cdt::counted_progress p1, p2;
            const auto fresh =
                Cdt::build_from_with_progress_mode(g.points, g.segments, extra, 0, p1);
            const auto outcome = Cdt::build_into(reused, g.points, g.segments, extra, 0, p2);
            EXPECT_EQ(p1.ticks, p2.ticks) << in.name;
            const auto* built = std::get_if<cdt::Built>(&fresh);
            ASSERT_EQ(built != nullptr, outcome.status == Cdt::Status::Built) << in.name;
            if (built == nullptr) continue;
            expect_same_cdt(built->cdt, reused, in.name);
            expect_same(built->cdt.emit(), reused.emit(), in.name);
        }
    }
}

struct Answers {
    std::optional<cdt::Triangulation> constrained, refined, pslg;
};

Answers answers(const Input& in) {
    const cdt::Pslg g = pslg_of(in);
    return {cdt::triangulate_constrained(in.outer, in.holes),
            cdt::triangulate_refined(in.outer, in.holes),
            cdt::triangulate_pslg(g.points, g.segments)};
}

// The answers of a thread that has triangulated nothing before: its workspace is new.
Answers fresh_answers(const Input& in) {
    Answers out;
    std::thread([&] { out = answers(in); }).join();
    return out;
}

TEST(CdtWorkspace, EntryPointsAnswerAsOnAFreshThread) {
    const auto all = inputs();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Input& in = all[round == 0 ? i : all.size() - 1 - i];
            const Answers got = answers(in);
            const Answers want = fresh_answers(in);
            expect_same(got.constrained, want.constrained, in.name + " constrained");
            expect_same(got.refined, want.refined, in.name + " refined");
            expect_same(got.pslg, want.pslg, in.name + " pslg");
            // And the plain constrained triangulation is a fresh Cdt's.
            const cdt::Pslg g = pslg_of(in);
            std::optional<cdt::Triangulation> plain;
            auto fresh = Cdt::build_from(g.points, g.segments);
            if (auto* built = std::get_if<cdt::Built>(&fresh)) {
                cdt::Triangulation t = built->cdt.emit();
                if (!t.indices.empty()) plain = std::move(t);
            }
            expect_same(got.constrained, plain, in.name + " constrained, fresh Cdt");
        }
    }
}

// The kept triangulations of small inputs: each answer, asked again, in another order or after
// more other inputs than are kept, is the one a thread that has kept nothing gives. Inputs that
// differ only in their segments, their segments' order, the sign of a zero or one bit of one
// coordinate are told apart; an input too long to keep and one that fails answer as fresh builds.
TEST(CdtWorkspace, KeptPslgAnswersAreAFreshThreadsAnswers) {
    struct Case {
        std::string name;
        std::vector<Vec2d> points;
        std::vector<cdt::Segment> segments;
    };
    // A square with a point inside, off both diagonals: the segments decide the triangles.
    const std::vector<Vec2d> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.5, 1.2}};
    std::vector<Case> cases = {
        {"no segments", square, {}},
        {"one diagonal", square, {{0, 2}}},
        {"the other diagonal", square, {{1, 3}}},
        {"a path through the point", square, {{1, 4}, {4, 3}}},
        {"the same path, segments swapped", square, {{4, 3}, {1, 4}}},
        {"a zero of the other sign", {{-0.0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.5, 1.2}}, {{1, 3}}},
        {"one bit moved",
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.5, std::nextafter(1.2, 2.0)}},
         {{1, 3}}},
        {"all on one line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
    };
    Case big{"300 points", {}, {}};
    for (int i = 0; i < 300; ++i) big.points.push_back({(i % 20) + 0.001 * i, double(i / 20)});
    for (std::size_t i = 0; i + 1 < 20; ++i) big.segments.push_back({i, i + 1});
    cases.push_back(big);

    const auto ask = [&](std::size_t i) {
        return cdt::triangulate_pslg(cases[i].points, cases[i].segments);
    };
    // Each on a thread of its own, so that no answer is another's kept one.
    std::vector<std::optional<cdt::Triangulation>> want(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) std::thread([&] { want[i] = ask(i); }).join();
    ASSERT_TRUE(want[1] && want[2]);
    EXPECT_NE(want[1]->indices, want[2]->indices) << "the diagonals give different triangles";
    EXPECT_FALSE(want[7]);

    const auto round = [&](const std::string& when, bool reversed) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const std::size_t i = reversed ? cases.size() - 1 - k : k;
            expect_same(ask(i), want[i], cases[i].name + " " + when);
        }
    };
    round("first", false);
    round("again", false);
    round("in reverse", true);
    // More other inputs than are kept, then the cases again.
    for (int j = 0; j < 3000; ++j) {
        const std::vector<Vec2d> other = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.25 + 1e-4 * j, 1.1}};
        const std::vector<cdt::Segment> diagonal = {{0, 2}};
        EXPECT_TRUE(cdt::triangulate_pslg(other, diagonal));
    }
    round("after many others", false);
}

// A build with the settled-side shortcuts and one with full legalization: the same triangles,
// links and dead triangles, and the same ticks, also when a step budget stops the build.
TEST(CdtSettledSides, ShortcutsBuildWhatFullLegalizationBuilds) {
    for (const Input& in : inputs()) {
        const cdt::Pslg g = pslg_of(in);
        for (const std::uint64_t limit :
             {std::uint64_t{1} << 40, std::uint64_t{40}, std::uint64_t{200}, std::uint64_t{1000}}) {
            Cdt quick, full;
            full.skip_settled = false;
            cdt::budgeted_progress pq(limit), pf(limit);
            const auto oq = Cdt::build_into(quick, g.points, g.segments, 0, 0, pq);
            const auto of = Cdt::build_into(full, g.points, g.segments, 0, 0, pf);
            const std::string name = in.name + " limit " + std::to_string(limit);
            EXPECT_EQ(oq.status, of.status) << name;
            EXPECT_EQ(oq.code, of.code) << name;
            EXPECT_EQ(pq.steps, pf.steps) << name;
            if (oq.status == Cdt::Status::Built) expect_same_cdt(quick, full, name);
        }
    }
}

// Near-degenerate orientation questions: the inline filter answers the kernel's value, bit for
// bit, whether it decides or hands over.
TEST(CdtOrientFilter, AnswersTheKernelsValue) {
    std::vector<std::array<Vec2d, 3>> cases = {
        {{{0, 0}, {1, 1}, {2, 2}}},           {{{0, 0}, {1, 0}, {0, 1}}},
        {{{0, 0}, {0, 1}, {1, 0}}},           {{{0.1, 0.1}, {0.3, 0.3}, {0.7, 0.7}}},
        {{{0, 0}, {0, 0}, {3, 4}}},           {{{1e300, 1e300}, {-1e300, -1e300}, {0, 0}}},
        {{{1e-300, 0}, {0, 1e-300}, {0, 0}}}, {{{0, 5}, {0, 7}, {0, -3}}},
        {{{2, 0}, {5, 0}, {-1, 0}}},
    };
    // Points a hair off the line through two others, each way.
    const Vec2d a{0.5, 0.5}, b{12.0, 12.0};
    for (double t : {0.25, 0.3, 1.0 / 3.0, 0.7, 17.1}) {
        const Vec2d on{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        cases.push_back({{a, b, on}});
        cases.push_back({{a, b, {std::nextafter(on.x, 100.0), on.y}}});
        cases.push_back({{a, b, {on.x, std::nextafter(on.y, 100.0)}}});
        cases.push_back({{b, on, a}});
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const Vec2d p{u(rng), u(rng)}, q{u(rng), u(rng)};
        const double t = u(rng);
        cases.push_back({{p, q, {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)}}});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [p, q, r] = cases[i];
        const double inline_value = cdt::orient2d(p, q, r);
        const double kernel_value = kernel::adaptive::orient2d({p.x, p.y}, {q.x, q.y}, {r.x, r.y});
        EXPECT_EQ(0, std::memcmp(&inline_value, &kernel_value, sizeof(double))) << "case " << i;
    }
}

// The in-circle test computes the second stage once and continues from it; the composition it
// replaces (second stage alone, then the whole continuation) gives the same value and stage.
TEST(CdtInCircle, SingleSecondStageAnswersTheStagedComposition) {
    std::vector<std::array<Vec2d, 4>> cases = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {{{0.1, 0.2}, {5.3, 0.2}, {5.3, 0.5}, {0.1, 0.5}}},
        {{{0, 0}, {2, 0}, {1, 1}, {1, -1}}},
        {{{1.1, -0.05}, {2.3, -0.05}, {2.3, 0.35}, {1.1, 0.35}}},
    };
    const auto on_circle = [](double r, Vec2d c, double angle) {
        return Vec2d{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
    };
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 2 * M_PI);
    for (int i = 0; i < 3000; ++i) {
        const Vec2d c{100.0 + i % 7, -30.0 + i % 5};
        const double r = 0.3 + i % 11;
        std::array<double, 4> angles{u(rng), u(rng), u(rng), u(rng)};
        std::sort(angles.begin(), angles.begin() + 3);
        std::array<Vec2d, 4> p{on_circle(r, c, angles[0]), on_circle(r, c, angles[1]),
                               on_circle(r, c, angles[2]), on_circle(r, c, angles[3])};
        if (i % 3 == 1) p[3].x = std::nextafter(p[3].x, 1e9);
        if (i % 3 == 2) p[3] = {c.x + r, c.y}; // on the circle but for rounding
        cases.push_back(p);
    }
    std::size_t past_filter = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [a, b, c, d] = cases[i];
        const auto traced = cdt::incircle_traced(a, b, c, d);
        if (traced.stage == 0) continue;
        ++past_filter;
        const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y;
        const double cdx = c.x - d.x, cdy = c.y - d.y;
        const double permanent =
            (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) * (adx * adx + ady * ady) +
            (std::fabs(cdx * ady) + std::fabs(adx * cdy)) * (bdx * bdx + bdy * bdy) +
            (std::fabs(adx * bdy) + std::fabs(bdx * ady)) * (cdx * cdx + cdy * cdy);
        const auto second = cdt::stage_b(a, b, c, d, permanent);
        const double staged = second ? *second : cdt::incircleadapt(a, b, c, d, permanent);
        EXPECT_EQ(0, std::memcmp(&traced.value, &staged, sizeof(double))) << "case " << i;
        EXPECT_EQ(traced.stage == 1, second.has_value()) << "case " << i;
    }
    EXPECT_GT(past_filter, 100u);
}

} // namespace
