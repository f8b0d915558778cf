/*
 * Builds profiles from parametric dimensions and checks the resulting rings by area, winding,
 * point count and error text. build returns either a region, with one outer ring and its holes, or
 * a geometry error whose message names the offending attribute or values. Built outer rings are
 * expected counter-clockwise (positive signed area) and built holes clockwise. The finish step is
 * also tested directly, since its order of recentring, orienting and placing decides the final
 * coordinates. The last test covers the plain decimal text of numbers.
 */
#include "profile_checks.hpp"
#include "profiles/number_text.hpp"
#include "profiles/parametric.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace tessik::geometry;
using namespace tessik::geometry::profiles::parametric;
using tessik::test::error_text;
using tessik::test::region_area;
using tessik::test::signed_area2;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Ordered from coarse to fine; the area test relies on this when it compares each error with the
// one before.
constexpr TessellationQuality QUALITIES[] = {TessellationQuality::Lowest, TessellationQuality::Low,
                                             TessellationQuality::Medium, TessellationQuality::High,
                                             TessellationQuality::Highest};

TEST(ParametricProfile, AreasMatchClosedForms) {
    struct Case {
        const char* name;
        // The expected areas follow from simple pieces. Rounding four corners by r removes (4 -
        // PI) * r * r, about 1373 for r = 40. A wall of 10 leaves a hole of 280 by 180 in 300 by
        // 200, and of the two radii 15 rounds the hole and 25 the outside.
        ParametricProfile params;
        double area;
        double tolerance; // relative, at Medium
    } cases[] = {
        {"rectangle", RectangleParams{300, 200}, 60000, 1e-12},
        {"rounded rectangle", RoundedRectangleParams{300, 200, 40}, 60000 - (4 - PI) * 1600, 5e-3},
        {"hollow rectangle", RectangleHollowParams{300, 200, 10, std::nullopt, std::nullopt},
         60000 - 280 * 180, 1e-12},
        {"hollow rectangle with radii", RectangleHollowParams{300, 200, 10, 15, 25},
         60000 - (4 - PI) * 625 - (280 * 180 - (4 - PI) * 225), 5e-3},
        // The 36-gon of Medium and finer lies 0.507 % inside the circle.
        {"circle", CircleParams{50}, PI * 2500, 5.1e-3},
        {"hollow circle", CircleHollowParams{50, 5}, PI * (2500 - 2025), 5.1e-3},
    };
    for (const auto& c : cases) {
        const auto r = build(c.params, TessellationQuality::Medium);
        ASSERT_TRUE(r) << c.name << ": " << error_text(r);
        EXPECT_NEAR(region_area(*r), c.area, c.tolerance * c.area) << c.name;
        EXPECT_GT(signed_area2(r->outer), 0) << c.name;
        for (const auto& hole : r->holes) EXPECT_LT(signed_area2(hole), 0) << c.name;
        // The error never grows as the quality rises.
        double last = INFINITY;
        // Starting from infinity lets the coarsest quality pass unconditionally. The small slack
        // absorbs rounding between qualities that give the same number of points, such as Medium
        // to Highest for circles.
        for (auto q : QUALITIES) {
            const double err = std::abs(region_area(*build(c.params, q)) - c.area);
            EXPECT_LE(err, last + 1e-9 * c.area) << c.name;
            last = err;
        }
    }
}

TEST(ParametricProfile, MissingDimensionsNameTheAttribute) {
    struct Case {
        ParametricProfile params;
        const char* message;
    } cases[] = {
        {RectangleParams{std::nullopt, 1}, "Rectangle missing XDim"},
        {RectangleParams{1, std::nullopt}, "Rectangle missing YDim"},
        {RoundedRectangleParams{1, 1, std::nullopt}, "RoundedRectangle missing RoundingRadius"},
        {RoundedRectangleParams{1, std::nullopt, 1}, "RoundedRectangle missing YDim"},
        {RectangleHollowParams{1, 1, std::nullopt, {}, {}},
         "RectangleHollow missing WallThickness"},
        {CircleParams{std::nullopt}, "Circle missing Radius"},
        {CircleHollowParams{std::nullopt, 1}, "CircleHollow missing Radius"},
        {CircleHollowParams{2, std::nullopt}, "CircleHollow missing WallThickness"},
    };
    for (const auto& c : cases) {
        const auto r = build(c.params, TessellationQuality::Medium);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), Error::geometry(c.message));
        // The full text carries the category prefix, while Error::geometry takes the bare message.
        EXPECT_EQ(r.error().message(), std::string("Geometry processing error: ") + c.message);
    }
}

TEST(ParametricProfile, WallsTooThickAreRefusedWithTheValues) {
    // The limit itself is refused: a wall of 25 in a height of 50 leaves no hole. NaN compares
    // false with everything, so a plain "wall >= half" test would let it through; its row expects
    // a refusal as well.
    struct Case {
        ParametricProfile params;
        const char* message;
    } cases[] = {
        {RectangleHollowParams{100, 50, 25, {}, {}},
         "RectangleHollow WallThickness 25 exceeds half dimensions (50, 25)"},
        {RectangleHollowParams{100, 50, NaN, {}, {}},
         "RectangleHollow WallThickness nan exceeds half dimensions (50, 25)"},
        {CircleHollowParams{10, 10}, "CircleHollow WallThickness 10 exceeds Radius 10"},
        {CircleHollowParams{0.5, 0.75}, "CircleHollow WallThickness 0.75 exceeds Radius 0.5"},
    };
    for (const auto& c : cases) {
        const auto r = build(c.params, TessellationQuality::Medium);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), Error::geometry(c.message));
    }
    const auto ok =
        build(RectangleHollowParams{100, 50, 24.9, {}, {}}, TessellationQuality::Medium);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->holes.size(), 1u);
    // A wall of 24.9 leaves a hole of 100 - 49.8 = 50.2 by 50 - 49.8 = 0.2. The hole ring is
    // passed as an outer ring to measure it alone.
    EXPECT_NEAR(region_area(Profile2D{ok->holes[0], {}}), 50.2 * 0.2, 1e-9);
}

TEST(ParametricProfile, RoundedRectangleRadiusLimits) {
    const auto plain = build(RoundedRectangleParams{4, 2, 0}, TessellationQuality::Medium);
    const auto rect = build(RectangleParams{4, 2}, TessellationQuality::Medium);
    ASSERT_TRUE(plain && rect);
    // Radius 0 must give the very same points as the plain rectangle, with no repeated corner
    // points from empty arcs.
    EXPECT_EQ(*plain, *rect);
    // A radius beyond both half sizes becomes the smaller half size: the short sides vanish.
    const auto big = build(RoundedRectangleParams{4, 2, 100}, TessellationQuality::Medium);
    const auto half = build(RoundedRectangleParams{4, 2, 1}, TessellationQuality::Medium);
    ASSERT_TRUE(big && half);
    // The limit is min(4 / 2, 2 / 2) = 1, so 100 and 1 must yield identical points.
    EXPECT_EQ(*big, *half);
    EXPECT_EQ(big->outer.size(), 26u);
}

TEST(ParametricProfile, CircleCountsAndHoleWinding) {
    const std::pair<TessellationQuality, std::size_t> counts[] = {
        {TessellationQuality::Lowest, 8},
        {TessellationQuality::Low, 16},
        {TessellationQuality::Medium, 36},
        {TessellationQuality::High, 36},
        {TessellationQuality::Highest, 36}};
    for (const auto& [q, n] : counts) {
        const auto c = build(CircleParams{3}, q);
        ASSERT_TRUE(c);
        ASSERT_EQ(c->outer.size(), n);
        EXPECT_EQ(c->outer[0], (Vec2d{3, 0}));
        const auto h = build(CircleHollowParams{3, 1}, q);
        ASSERT_TRUE(h);
        ASSERT_EQ(h->holes.size(), 1u);
        EXPECT_EQ(h->holes[0].size(), n);
        EXPECT_LT(signed_area2(h->holes[0]), 0);
        // The hole is the counter-clockwise circle read backwards, so it begins at that circle's
        // last point, one step short of a full turn. With n = 8 this is 315 degrees on radius 3 -
        // 1 = 2, about (1.414, -1.414).
        const double a = 2 * PI * static_cast<double>(n - 1) / static_cast<double>(n);
        EXPECT_NEAR(h->holes[0][0].x, 2 * std::cos(a), 1e-12);
        EXPECT_NEAR(h->holes[0][0].y, 2 * std::sin(a), 1e-12);
    }
}

TEST(ParametricProfile, FinishRecentresOrientsThenPlaces) {
    // An off-centre clockwise ring: recentred on its box, reversed, then moved.
    Profile2D region{{{0, 0}, {0, 50}, {100, 50}, {100, 0}}, {{{10, 10}, {20, 10}, {20, 20}}}};
    Placement2D at{1, 0, 1000, 0, 1, 0};
    finish(region, at);
    EXPECT_GT(signed_area2(region.outer), 0);
    // The box centre is (50, 25), so the last corner (100, 0) becomes (50, -25). Reversal puts it
    // first, and the placement then adds 1000 to x. Placing before recentring would cancel the
    // move.
    EXPECT_EQ(region.outer.front(), (Vec2d{1050, -25}));
    // The hole shifts by the outer ring's centre, not its own: (10, 10) becomes (-40, -15), then
    // (960, -15).
    EXPECT_EQ(region.holes[0][0], (Vec2d{960, -15}));
    // Holes are never reoriented.
    EXPECT_GT(signed_area2(region.holes[0]), 0);

    // A rotation by 90 degrees moves points; an offset below 1e-10 counts as the identity.
    Profile2D square = *build(RectangleParams{2, 2}, TessellationQuality::Medium);
    Profile2D still = square;
    // The comparison is exact, so it would fail if the offset were added: 1 + 1e-11 is a different
    // double from 1.
    finish(still, Placement2D{1, 0, 1e-11, 0, 1, 0});
    EXPECT_EQ(still, square);
    // The six values are two rows of a 2 by 3 matrix, giving x' = -y and y' = x. The first corner
    // (-1, -1) lands on (1, -1).
    finish(square, Placement2D{0, -1, 0, 1, 0, 0});
    EXPECT_EQ(square.outer[0], (Vec2d{1, -1}));
}

TEST(ParametricProfile, NegativeRectangleComesOutCounterClockwise) {
    // A negative width mirrors the corners, which alone would turn the ring clockwise. The area
    // stays 4 * 2 = 8.
    const auto r = build(RectangleParams{-4, 2}, TessellationQuality::Medium);
    ASSERT_TRUE(r);
    EXPECT_GT(signed_area2(r->outer), 0);
    EXPECT_NEAR(region_area(*r), 8, 1e-12);
}

TEST(ProfileNumberText, PlainDecimalShortestForm) {
    // No exponent appears at either end of the range, and whole numbers carry no decimal point.
    const std::pair<double, const char*> cases[] = {{0.5, "0.5"},
                                                    {12, "12"},
                                                    {-3, "-3"},
                                                    {1e-5, "0.00001"},
                                                    {1e21, "1000000000000000000000"},
                                                    {-2.5e-7, "-0.00000025"},
                                                    {123.456, "123.456"},
                                                    {1.5e17, "150000000000000000"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(profiles::number_text::plain(v), text);
}

} // namespace
