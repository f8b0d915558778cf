/*
 * Builds parametric steel profiles (I, asymmetric I, L, U, T, C and Z) and checks the resulting
 * outlines by measurement. Parameters go through build() at a chosen tessellation quality, and the
 * outer ring that comes back is compared by area, bounding box, point count or single vertices.
 * Radii are drawn only from Medium up, so many expectations come in a sharp and a rounded version.
 * The later tests cover input handling: bad lengths must give an exact error text, while bad radii
 * must still give a usable section.
 */
#include "profile_checks.hpp"
#include "profiles/steel_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace tessik::geometry;
using namespace tessik::geometry::profiles::parametric;
using tessik::test::all_finite;
using tessik::test::error_text;
using tessik::test::region_area;
using tessik::test::signed_area2;

namespace {

// About 0.2146. A fillet in an inner corner adds K * r^2 to the sharp area and a rounded outer
// edge removes the same amount, so radius 12 is worth about 30.9 either way.
constexpr double K = 1 - std::numbers::pi / 4; // a square corner less its quarter disc, per r^2
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Ordered from coarse to fine; the area test compares each quality with the one before it, so the
// order matters.
constexpr TessellationQuality QUALITIES[] = {TessellationQuality::Lowest, TessellationQuality::Low,
                                             TessellationQuality::Medium, TessellationQuality::High,
                                             TessellationQuality::Highest};

struct Box {
    double xmin, xmax, ymin, ymax;
};
// Measures the outer ring only. The limits start inverted so that the first point replaces all
// four; a ring without points returns them still inverted.
Box box_of(const Profile2D& r) {
    Box b{INF, -INF, INF, -INF};
    for (const auto& p : r.outer) {
        b.xmin = std::min(b.xmin, p.x), b.xmax = std::max(b.xmax, p.x);
        b.ymin = std::min(b.ymin, p.y), b.ymax = std::max(b.ymax, p.y);
    }
    return b;
}

TEST(SteelSection, AreasMatchClosedForms) {
    struct Case {
        const char* name;
        ParametricProfile params;
        // For the L this is 800 + 900 for the two legs, plus one fillet of radius 12 (30.9), less
        // two edges of radius 5 (10.7 together), about 1720.2.
        double area;       // with the radii, as drawn from Medium up
        double sharp_area; // without radii, as drawn at Lowest and Low
    } cases[] = {
        {"IPE200", IShapeParams{100, 200, 5.6, 8.5, 12}, 2 * 100 * 8.5 + 183 * 5.6 + 4 * K * 144,
         2 * 100 * 8.5 + 183 * 5.6},
        {"I no fillet", IShapeParams{200, 400, 10, 20, std::nullopt}, 8000 + 3600, 8000 + 3600},
        {"asymmetric I", AsymmetricIShapeParams{200, 400, 10, 20, 100, 15},
         200 * 20 + 100 * 15 + 10 * 365, 200 * 20 + 100 * 15 + 10 * 365},
        {"asymmetric I same flanges", AsymmetricIShapeParams{200, 400, 10, 20, 100, std::nullopt},
         4000 + 2000 + 3600, 4000 + 2000 + 3600},
        {"L", LShapeParams{100, 80, 10, 12, 5}, 800 + 900 + K * 144 - 2 * K * 25, 1700},
        {"L edge at thickness", LShapeParams{100, 80, 10, std::nullopt, 10},
         1700 - 2 * K * 9.99 * 9.99, 1700},
        {"U", UShapeParams{200, 75, 8.5, 11.5, 12, 6},
         75 * 200 - 66.5 * 177 + 2 * K * 144 - 2 * K * 36, 75 * 200 - 66.5 * 177},
        {"T", TShapeParams{100, 100, 11, 11, 11, 5.5, 3},
         1100 + 11 * 89 + 2 * K * 121 - 2 * K * 5.5 * 5.5 - 2 * K * 9, 1100 + 11 * 89},
        {"C", CShapeParams{200, 70, 3, 20}, 600 + 2 * 67 * 3 + 2 * 17 * 3,
         600 + 2 * 67 * 3 + 2 * 17 * 3},
        {"C default girth", CShapeParams{200, 70, 3, std::nullopt}, 600 + 402 + 18, 600 + 402 + 18},
        {"Z", ZShapeParams{200, 70, 6, 9}, 6 * 200 + 2 * 70 * 9, 6 * 200 + 2 * 70 * 9},
    };
    for (const auto& c : cases) {
        // Starts again for each shape, so the first quality has no earlier error to beat.
        double last = INFINITY;
        for (auto q : QUALITIES) {
            const auto r = build(c.params, q);
            // Stops the whole test at the first failed build, because the result is dereferenced
            // right below.
            ASSERT_TRUE(r) << c.name << ": " << error_text(r);
            EXPECT_TRUE(r->holes.empty());
            EXPECT_GT(signed_area2(r->outer), 0) << c.name;
            const bool rounded = q != TessellationQuality::Lowest && q != TessellationQuality::Low;
            const double want = rounded ? c.area : c.sharp_area;
            // Half a percent leaves room for arcs drawn as chords.
            EXPECT_NEAR(region_area(*r), want, 5e-3 * want) << c.name;
            // Measured against the rounded area even where the sharp outline is drawn. For IPE200
            // the error at Lowest and Low is therefore the full fillet area, about 123.6, and it
            // has to shrink once arcs appear.
            const double err = std::abs(region_area(*r) - c.area);
            // The error may stay level but not grow from one quality to the next. The small slack
            // absorbs rounding noise where two qualities draw the same outline, or where a shape
            // has no radii at all.
            EXPECT_LE(err, last + 1e-9 * c.area) << c.name;
            last = err;
            // Recentred on the bounding box.
            const Box b = box_of(*r);
            EXPECT_NEAR(b.xmin + b.xmax, 0, 1e-9) << c.name;
            EXPECT_NEAR(b.ymin + b.ymax, 0, 1e-9) << c.name;
        }
    }
}

TEST(SteelSection, IpeTwoHundredIsTwentyEightSquareCentimetres) {
    // The sharp outline has 1700 + 1024.8 = 2724.8, which lies outside the allowed 2848 ± 14.24,
    // so this passes only with the fillets drawn.
    const auto r = build(IShapeParams{100, 200, 5.6, 8.5, 12}, TessellationQuality::Medium);
    ASSERT_TRUE(r);
    EXPECT_NEAR(region_area(*r), 2848, 0.005 * 2848);
}

TEST(SteelSection, FilletsAppearFromMediumOn) {
    const IShapeParams i{200, 400, 10, 20, 15};
    const auto medium = build(i, TessellationQuality::Medium);
    const auto low = build(i, TessellationQuality::Low);
    ASSERT_TRUE(medium && low);
    EXPECT_EQ(low->outer.size(), 12u);
    // Eight corners stay single points and the four between web and flanges become seven points
    // each, 36 in all.
    EXPECT_EQ(medium->outer.size(), 8u + 4 * 7);
    // The fillet is limited to min((200 - 10) / 2, (400 - 40) / 2) = 95.
    const auto huge = build(IShapeParams{200, 400, 10, 20, 1000}, TessellationQuality::Medium);
    const auto limit = build(IShapeParams{200, 400, 10, 20, 95}, TessellationQuality::Medium);
    ASSERT_TRUE(huge && limit);
    EXPECT_EQ(*huge, *limit);
    // A radius of 94 must still make a difference. If the limit sat at 94 or below, both radii
    // would be cut to the same value and the outlines would match.
    EXPECT_NE(*limit, *build(IShapeParams{200, 400, 10, 20, 94}, TessellationQuality::Medium));
}

TEST(SteelSection, SectionsSitWhereTheirShapeSays) {
    // Without radii the inner corners stay sharp, so the test can look for an exact vertex: x =
    // -37.5 + 8.5 = -29, y = -100 + 11.5 = -88.5.
    const auto u = build(UShapeParams{200, 75, 8.5, 11.5, std::nullopt, std::nullopt},
                         TessellationQuality::Medium);
    ASSERT_TRUE(u);
    const Box ub = box_of(*u);
    EXPECT_DOUBLE_EQ(ub.xmax - ub.xmin, 75);
    EXPECT_DOUBLE_EQ(ub.ymax - ub.ymin, 200);
    // The web runs along the left side, WebThickness wide.
    EXPECT_TRUE(std::any_of(u->outer.begin(), u->outer.end(),
                            [](Vec2d p) { return p.x == -37.5 + 8.5 && p.y == -100 + 11.5; }));

    const auto t = build(TShapeParams{100, 80, 10, 12, {}, {}, {}}, TessellationQuality::Medium);
    ASSERT_TRUE(t);
    const Box tb = box_of(*t);
    EXPECT_DOUBLE_EQ(tb.ymin, -50);
    EXPECT_DOUBLE_EQ(tb.ymax, 50);
    // Any vertex on the top line must lie at half the flange width. With the web on top, corners
    // at x = ±5 would turn up here instead.
    for (const auto& p : t->outer)
        if (p.y == 50) {
            EXPECT_EQ(std::abs(p.x), 40); // the flange is on top
        }

    const auto c = build(CShapeParams{200, 70, 3, std::nullopt}, TessellationQuality::Medium);
    ASSERT_TRUE(c);
    // Lips twice the wall thickness long: the lip tip's inner corner is 6 above the bottom.
    EXPECT_TRUE(std::any_of(c->outer.begin(), c->outer.end(),
                            [](Vec2d p) { return p.x == 35 && p.y == -94; }));

    const auto z = build(ZShapeParams{200, 70, 6, 9}, TessellationQuality::Medium);
    ASSERT_TRUE(z);
    const Box zb = box_of(*z);
    // Each flange reaches 70 beyond the face of the web, not 70 overall: half the web, 3, plus 70
    // gives 73, and the full width is 6 + 2 * 70 = 146.
    EXPECT_DOUBLE_EQ(zb.xmin, -73);
    EXPECT_DOUBLE_EQ(zb.xmax, 73);
    // The bottom flange reaches left and the top flange right.
    for (const auto& p : z->outer) {
        if (p.x == -73) {
            EXPECT_LT(p.y, 0);
        }
        if (p.x == 73) {
            EXPECT_GT(p.y, 0);
        }
    }
}

TEST(SteelSection, RequirePositiveAcceptsOnlyFinitePositiveLengths) {
    using profiles::steel_shapes::require_positive;
    EXPECT_TRUE(require_positive(1, "x"));
    // There is no minimum size: even the smallest value above zero passes.
    EXPECT_TRUE(require_positive(std::numeric_limits<double>::denorm_min(), "x"));
    const std::pair<double, const char*> refused[] = {
        {0, "L-Shape Thickness must be a positive length, got 0"},
        {-2.5, "L-Shape Thickness must be a positive length, got -2.5"},
        {NaN, "L-Shape Thickness must be a positive length, got nan"},
        {INF, "L-Shape Thickness must be a positive length, got inf"},
    };
    for (const auto& [v, text] : refused) {
        const auto r = require_positive(v, "L-Shape Thickness");
        ASSERT_FALSE(r) << text;
        // The whole error is compared, so the wording, the name passed in and the way the number
        // is printed are all fixed by this test.
        EXPECT_EQ(r.error(), Error::geometry(text));
    }
}

TEST(SteelSection, BadInputIsRefusedNeverDrawn) {
    struct Case {
        ParametricProfile params;
        const char* message;
    } cases[] = {
        {LShapeParams{100, 80, 0, {}, {}}, "L-Shape Thickness must be a positive length, got 0"},
        {LShapeParams{-1, 80, 5, {}, {}}, "L-Shape Depth must be a positive length, got -1"},
        {LShapeParams{100, std::nullopt, 5, {}, {}}, "L-Shape missing Width"},
        {UShapeParams{200, NaN, 8, 11, {}, {}},
         "U-Shape FlangeWidth must be a positive length, got nan"},
        // Every attribute is read before the first value check.
        {UShapeParams{-200, 75, 8, std::nullopt, {}, {}}, "U-Shape missing FlangeThickness"},
        {TShapeParams{100, 100, 11, -11, {}, {}, {}},
         "T-Shape FlangeThickness must be a positive length, got -11"},
        {CShapeParams{200, 0, 3, {}}, "C-Shape Width must be a positive length, got 0"},
        {ZShapeParams{200, 70, std::nullopt, 9}, "Z-Shape missing WebThickness"},
        {ZShapeParams{200, 70, 6, INF},
         "Z-Shape FlangeThickness must be a positive length, got inf"},
        {IShapeParams{100, 200, 5.6, std::nullopt, {}}, "I-Shape missing FlangeThickness"},
        {AsymmetricIShapeParams{200, 400, 10, 20, std::nullopt, {}},
         "AsymmetricI missing TopFlangeWidth"},
        {AsymmetricIShapeParams{100, 20, 5, 10, 100, 10},
         "AsymmetricI: OverallDepth 20 must exceed BottomFlangeThickness + TopFlangeThickness "
         "(10 + 10 = 20)"},
        {AsymmetricIShapeParams{100, NaN, 5, 10, 100, 10},
         "AsymmetricI: OverallDepth nan must exceed BottomFlangeThickness + TopFlangeThickness "
         "(10 + 10 = 20)"},
        // Flanges that meet or overlap would give a self-crossing ring.
        {IShapeParams{100, 200, 5.6, 100, {}},
         "I-Shape: OverallDepth 200 must exceed FlangeThickness + FlangeThickness "
         "(100 + 100 = 200)"},
        {IShapeParams{100, 200, 5.6, 150, 12},
         "I-Shape: OverallDepth 200 must exceed FlangeThickness + FlangeThickness "
         "(150 + 150 = 300)"},
        {IShapeParams{100, NaN, 5.6, 8.5, 12},
         "I-Shape: OverallDepth nan must exceed FlangeThickness + FlangeThickness "
         "(8.5 + 8.5 = 17)"},
    };
    for (const auto& c : cases) {
        // One quality without radii and one with them, so a refusal cannot depend on whether arcs
        // are drawn.
        for (auto q : {TessellationQuality::Low, TessellationQuality::Medium}) {
            const auto r = build(c.params, q);
            ASSERT_FALSE(r) << c.message;
            EXPECT_EQ(r.error(), Error::geometry(c.message));
        }
    }
    // The depth must be strictly greater than both flanges together. Exactly 20 is refused above,
    // while 20.0001 leaves a web 0.0001 high and is accepted.
    const auto thin =
        build(AsymmetricIShapeParams{100, 20.0001, 5, 10, 100, 10}, TessellationQuality::Medium);
    EXPECT_TRUE(thin) << error_text(thin);
}

// Unlike lengths, radii are not grounds for refusal: huge, negative and NaN values must all still
// build.
TEST(SteelSection, OversizedOrNaNRadiiStayInsideTheSection) {
    const ParametricProfile cases[] = {
        LShapeParams{100, 80, 10, 1e6, 1e6},
        LShapeParams{100, 80, 10, NaN, -3},
        UShapeParams{200, 75, 8.5, 11.5, 1e6, 1e6},
        TShapeParams{100, 100, 11, 11, 1e6, 1e6, 1e6},
        TShapeParams{100, 100, 11, 11, NaN, NaN, NaN},
        IShapeParams{100, 200, 5.6, 8.5, 1e6},
        IShapeParams{100, 200, 5.6, 8.5, NaN},
    };
    for (const auto& params : cases) {
        for (auto q : QUALITIES) {
            const auto r = build(params, q);
            ASSERT_TRUE(r) << error_text(r);
            // Catches a NaN radius that finds its way into the coordinates.
            EXPECT_TRUE(all_finite(*r));
            EXPECT_GT(region_area(*r), 0);
            // An oversized arc that turned the ring inside out would flip this sign, so the
            // orientation is checked as well as the area.
            EXPECT_GT(signed_area2(r->outer), 0);
        }
    }
}

} // namespace
