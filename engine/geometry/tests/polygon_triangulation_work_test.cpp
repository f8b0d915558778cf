// The ear clipper's work stays bounded on rings that make a naive clipper quadratic: every
// candidate test is charged to the thread's execution account, the charge grows about linearly
// with the ring, and a ring that exceeds the budget or the account is refused with its reason.
#include "tessik/geometry/resource/resource.hpp"
#include "triangulation.hpp"
#include "triangulation/ear_clip.hpp"
#include "triangulation_checks.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessik::geometry;
namespace resource = tessik::geometry::resource;
using tessik::core::Dimension;
using tessik::test::ring_area;
using tessik::test::sound_triangulation;

namespace {

using Ring = std::vector<Vec2d>;

// The four corners of the unit square, listed n / 4 times over: the ring winds n / 4 times
// around the square, which no set of non-overlapping triangles covers.
Ring repeated_square(std::size_t n) {
    static constexpr Vec2d CORNERS[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Ring r;
    for (std::size_t i = 0; i < n; ++i) r.push_back(CORNERS[i % 4]);
    return r;
}

// Every other corner reflex; the edges are long beside their spacing, so most edges overlap many
// others in x and in y.
Ring star(std::size_t n) {
    Ring r;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        const double radius = i % 2 == 0 ? 100.0 : 80.0;
        r.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return r;
}

// n / 4 teeth, each a hundred times as tall as wide, standing on one long edge.
Ring comb(std::size_t n) {
    const double teeth = static_cast<double>(n / 4);
    Ring r{{0, 0}, {2 * teeth, 0}};
    for (double t = teeth - 1; t >= 0; --t) {
        r.push_back({2 * t + 2, 101});
        r.push_back({2 * t + 1, 101});
        r.push_back({2 * t + 1, 1});
        r.push_back({2 * t, 1});
    }
    return r;
}

std::vector<double> coordinates(const Ring& ring) {
    return tessik::test::flatten(ring, {}).coords;
}

struct Charged {
    std::expected<std::vector<std::size_t>, std::string> triangles;
    std::uint64_t work = 0;
};

// Triangulates under a fresh unlimited account and reports the work charged to it.
Charged charged(const Ring& ring) {
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    const std::vector<double> coords = coordinates(ring);
    auto triangles =
        account.source_scope([&] { return triangulation::safe_earcut(coords, {}, 2); });
    return {std::move(triangles), account.used(Dimension::Work)};
}

double triangle_area(const Ring& ring, const std::vector<std::size_t>& tris) {
    double sum = 0.0;
    for (std::size_t t = 0; t < tris.size(); t += 3)
        sum += 0.5 * cross(ring[tris[t + 1]] - ring[tris[t]], ring[tris[t + 2]] - ring[tris[t]]);
    return sum;
}

// A bound on the charge per vertex far below the quadratic growth of the ring shapes: at 40,000
// points a quadratic search alone would charge 40,000 units per vertex. The sweeps' sorts are
// charged log n per item, some 16 units per vertex a sort at that size.
constexpr std::uint64_t WORK_PER_VERTEX_SEEN = 300;

TEST(EarClipWork, HostileRingsChargeAboutLinearWork) {
    struct Case {
        const char* name;
        Ring (*make)(std::size_t);
        bool meshed;
    };
    const Case cases[] = {
        {"repeated square", repeated_square, false},
        {"star", star, true},
        {"comb", comb, true},
    };
    for (const Case& c : cases) {
        for (const std::size_t n : {std::size_t{400}, std::size_t{4000}, std::size_t{40000}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << n << " points");
            const Ring ring = c.make(n);
            const Charged result = charged(ring);
            EXPECT_GT(result.work, 0u);
            EXPECT_LE(result.work, WORK_PER_VERTEX_SEEN * n);
            if (!c.meshed) {
                ASSERT_FALSE(result.triangles.has_value());
                EXPECT_EQ(result.triangles.error(), triangulation::ear_clip::REPEATED_TEXT);
                continue;
            }
            ASSERT_TRUE(result.triangles.has_value()) << result.triangles.error();
            const double area = std::abs(ring_area(ring));
            EXPECT_NEAR(triangle_area(ring, *result.triangles), area, 1e-9 * area);
            // The overlap judge is quadratic in the worst case; the small rings show soundness.
            if (n <= 4000) {
                EXPECT_TRUE(sound_triangulation(ring, *result.triangles, area));
            }
        }
    }
}

// A star with `holes` small octagons on a circle inside its inner radius: joining each hole
// must not cost a walk of the whole merged ring.
tessik::test::FlatPolygon star_with_octagons(std::size_t n, std::size_t holes) {
    std::vector<Ring> octagons;
    const double size = 0.4 * 2 * M_PI * 50 / static_cast<double>(holes);
    for (std::size_t h = 0; h < holes; ++h) {
        const double b = 2 * M_PI * static_cast<double>(h) / static_cast<double>(holes);
        Ring octagon;
        for (int k = 0; k < 8; ++k)
            octagon.push_back({50 * std::cos(b) + size * std::cos(2 * M_PI * k / 8.0),
                               50 * std::sin(b) + size * std::sin(2 * M_PI * k / 8.0)});
        octagons.push_back(std::move(octagon));
    }
    return tessik::test::flatten(star(n), octagons);
}

TEST(EarClipWork, ManyHolesMeshWithinTheBudget) {
    for (const std::size_t holes : {std::size_t{40}, std::size_t{400}}) {
        SCOPED_TRACE(testing::Message() << holes << " holes");
        const auto polygon = star_with_octagons(50 * holes, holes);
        const std::size_t n = polygon.points.size();
        const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
        const auto tris = account.source_scope(
            [&] { return triangulation::safe_earcut(polygon.coords, polygon.hole_starts, 2); });
        ASSERT_TRUE(tris.has_value()) << tris.error();
        // The holes add a sweep over all rings (its sorts charged log n per item) and a search
        // per hole; a search that walked the merged ring would charge some 1,200 units per
        // vertex at 400 holes.
        EXPECT_LE(account.used(Dimension::Work), 450 * n);
        double area = std::abs(ring_area(std::span(polygon.points).first(polygon.hole_starts[0])));
        for (std::size_t h = 0; h < holes; ++h) {
            const std::size_t end = h + 1 < holes ? polygon.hole_starts[h + 1] : n;
            area -= std::abs(
                ring_area(std::span(polygon.points)
                              .subspan(polygon.hole_starts[h], end - polygon.hole_starts[h])));
        }
        EXPECT_NEAR(triangle_area(polygon.points, *tris), area, 1e-9 * area);
        if (holes <= 40) {
            EXPECT_TRUE(sound_triangulation(polygon.points, *tris, area));
        }
    }
}

TEST(EarClipWork, TheBudgetBoundsTheCountedWork) {
    const std::vector<double> coords = coordinates(star(2000));
    // The account sees the budgeted units plus one unit per vertex for building the ring.
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    const auto full =
        account.source_scope([&] { return triangulation::ear_clip::triangulate(coords, {}); });
    ASSERT_TRUE(full.has_value()) << full.error();
    const std::uint64_t counted = account.used(Dimension::Work) - coords.size() / 2;

    struct Case {
        std::uint64_t budget;
        bool meshed;
    };
    for (const Case c : {Case{0, false}, Case{counted - 1, false}, Case{counted, true},
                         Case{triangulation::ear_clip::work_budget(coords.size() / 2), true}}) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget);
        const auto result = triangulation::ear_clip::triangulate(coords, {}, c.budget);
        ASSERT_EQ(result.has_value(), c.meshed);
        if (c.meshed)
            EXPECT_EQ(*result, *full);
        else
            EXPECT_EQ(result.error(), triangulation::ear_clip::BUDGET_TEXT);
    }
}

// The sweep sorts the ring's edges, and a sort costs n log n: a budget that pays for every linear
// pass over a ring but not for sorting its edges refuses the ring for its budget, before the
// sort, however few distinct positions the ring lists its points over.
TEST(EarClipWork, TheEdgeSortIsChargedWhatItCosts) {
    struct Case {
        const char* name;
        Ring ring;
    };
    const Case cases[] = {
        {"repeated square", repeated_square(40000)},
        {"star", star(40000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> coords = coordinates(c.ring);
        const std::size_t n = c.ring.size();
        const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
        account.source_scope([&] { return triangulation::ear_clip::triangulate(coords, {}); });
        EXPECT_GE(account.used(Dimension::Work), n * std::bit_width(n));

        const auto refused = triangulation::ear_clip::triangulate(coords, {}, 8 * n);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), triangulation::ear_clip::BUDGET_TEXT);
    }
}

// Work charged in advance of a triangulation (a wound polyline's budget, charged before its
// points are read) is drawn on by the triangulation's meter under the account that paid it, so
// the account is charged the larger of the two and not their sum; another account's triangulation
// and a second one past the advance pay their own work.
TEST(EarClipWork, WorkChargedInAdvanceIsChargedOnce) {
    const std::vector<double> coords = coordinates(star(2000));
    const std::uint64_t work = charged(star(2000)).work;
    ASSERT_GT(work, 0u);
    const auto triangulate = [&] {
        auto triangles = triangulation::safe_earcut(coords, {}, 2);
        ASSERT_TRUE(triangles.has_value()) << triangles.error();
    };
    const auto advance = [](std::uint64_t units) {
        auto paid = resource::charge(resource::Demand{units, 0, 0, 0, 0});
        ASSERT_TRUE(paid.has_value());
        resource::advance_work(*paid, units);
    };
    struct Case {
        const char* name;
        std::uint64_t advance;
        int triangulations;
        bool same_account;
        std::uint64_t used; // by the triangulating account
    };
    const Case cases[] = {
        {"no advance", 0, 1, true, work},
        {"half the work in advance", work / 2, 1, true, work},
        {"all of it in advance", work, 1, true, work},
        {"twice the work in advance", 2 * work, 1, true, 2 * work},
        {"a second triangulation past the advance", work, 2, true, 2 * work},
        {"the advance of another account", work, 1, false, work},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payer = resource::ExecutionAccount::create(resource::Limits::unlimited());
        const auto other = resource::ExecutionAccount::create(resource::Limits::unlimited());
        payer.source_scope([&] { advance(c.advance); });
        const auto& account = c.same_account ? payer : other;
        account.source_scope([&] {
            for (int k = 0; k < c.triangulations; ++k) triangulate();
        });
        EXPECT_EQ(account.used(Dimension::Work), c.used);
        if (!c.same_account) EXPECT_EQ(payer.used(Dimension::Work), c.advance);
    }
}

TEST(EarClipWork, BudgetGrowsLinearlyAndSaturates) {
    using triangulation::ear_clip::work_budget;
    EXPECT_EQ(work_budget(0), std::uint64_t{1} << 22);
    EXPECT_EQ(work_budget(1000), 1024u * 1000u + (std::uint64_t{1} << 22));
    EXPECT_EQ(work_budget(std::numeric_limits<std::size_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(EarClipWork, AnAccountLimitStopsTheTriangulation) {
    const std::vector<double> coords = coordinates(comb(20000));
    const auto account =
        resource::ExecutionAccount::create(resource::Limits().with(Dimension::Work, 100000));
    const auto result =
        account.source_scope([&] { return triangulation::safe_earcut(coords, {}, 2); });
    ASSERT_FALSE(result.has_value());
    const auto stop = account.usage().stop;
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(result.error(), stop->message());
    ASSERT_NE(stop->refused_failure(), nullptr);
    EXPECT_EQ(stop->refused_failure()->dimension, Dimension::Work);
    // Stopped within one charging block of the limit, not after the whole ring.
    EXPECT_LE(account.used(Dimension::Work), 100000u);
}

TEST(EarClipWork, ACancelledAccountStopsTheTriangulation) {
    const std::vector<double> coords = coordinates(star(20000));
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    account.cancel();
    const auto result =
        account.source_scope([&] { return triangulation::safe_earcut(coords, {}, 2); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "execution cancelled");
}

TEST(EarClipWork, RingsThatRunOverThemselvesAreRefused) {
    struct Case {
        Ring ring;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {repeated_square(8), triangulation::ear_clip::REPEATED_TEXT},
        // Twice around the square, the second time through a point halfway along the base.
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
         triangulation::ear_clip::REPEATED_TEXT},
        // One edge crossing the far side of a large star.
        {[] {
             Ring r = star(4000);
             r[1000] = {-90, 1};
             return r;
         }(),
         triangulation::ear_clip::CROSSING_TEXT},
    };
    for (const Case& c : cases) {
        const auto result = triangulation::safe_earcut(coordinates(c.ring), {}, 2);
        ASSERT_FALSE(result.has_value()) << c.ring.size() << " points";
        EXPECT_EQ(result.error(), c.cause);
    }
}

} // namespace
