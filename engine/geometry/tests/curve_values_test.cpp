// Single-precision admission, trim choice, trimmed-arc spans and curve segments over plain values.
#include "curve_segment.hpp"
#include "curve_source.hpp"
#include "trimmed_curve.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace cs = tessik::geometry::curve_source;
namespace tc = tessik::geometry::trimmed_curve;
namespace seg = tessik::geometry::curve_segment;
using tessik::geometry::Vec3d;

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// The limit is where narrowing to float overflows, not the largest float itself. The first refused
// value lies halfway between the largest float and 2^128, and round-to-nearest-even sends that tie
// up to infinity. The sign does not matter, and infinities and NaN are refused as well.
TEST(CurveCoordinateAdmission, SinglePrecisionRangeDecides) {
    struct Case {
        double value;
        bool admitted;
    };
    const Case cases[] = {
        {0.0, true},
        {-12.5, true},
        {3.4028234663852886e38, true}, // largest f32
        {-3.4028234663852886e38, true},
        {3.4028235677973366e38, false}, // first value rounding to f32 infinity
        {1e39, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(cs::admits_f32(c.value), c.admitted) << c.value;
}

TEST(CurveCoordinateAdmission, FirstFailingValueEndsTheSequence) {
    const std::vector<double> good{1.0, 2.0, 3.4028234663852886e38};
    EXPECT_TRUE(cs::admit_f32_range(good).has_value());
    // The bad value sits in the middle, so neither the good value before it nor the one after it
    // may turn the result into a success.
    const std::vector<double> bad{1.0, 1e39, 2.0};
    const auto r = cs::admit_f32_range(bad);
    ASSERT_FALSE(r.has_value());
    // The whole text is compared, so rewording the message or its prefix fails here.
    EXPECT_EQ(r.error().message(),
              "Geometry processing error: curve coordinate is non-finite or beyond f32 range");
}

TEST(CurveTrimChoice, PreferenceDecidesBetweenPointAndParameter) {
    struct Case {
        bool parameter, point, prefer;
        cs::TrimChoice expected;
    };
    // The preference counts only when both forms are present. With one form present that one is
    // taken even against the preference, as in the third and fourth rows, and with neither the
    // answer is None rather than a default.
    const Case cases[] = {
        {true, true, false, cs::TrimChoice::Parameter},
        {true, true, true, cs::TrimChoice::Point},
        {false, true, false, cs::TrimChoice::Point},
        {true, false, true, cs::TrimChoice::Parameter},
        {false, false, true, cs::TrimChoice::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cs::choose_trim(c.parameter, c.point, c.prefer), c.expected)
            << c.parameter << c.point << c.prefer;
    }
    // The offset from (1, 1, 0) to the point is (0, 2, 0), which lies wholly along the second
    // axis, hence a quarter turn. Its length of 2 plays no part in the angle.
    EXPECT_NEAR(cs::angle_of_point({1, 3, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}), PI / 2, 1e-15);
}

TEST(TrimmedArcSpan, MeshAndAnalyticModesTreatSensesAndEqualTrims) {
    struct Case {
        const char* name;
        std::optional<double> t1, t2;
        tc::Sense sense;
        double start, sweep;
    };
    // A sweep whose sign disagrees with the sense is corrected by one turn: 60 - 300 = -240
    // degrees becomes 120 when agreeing and stays -240 when opposing. Missing trims stand for 0
    // and a full turn, so opposing them takes 360 back to 0. Equal trims need no correction and
    // leave an empty arc.
    const Case mesh[] = {
        {"300 to 60 agreeing", 300 * DEG, 60 * DEG, tc::Sense::Agree, 300 * DEG, 120 * DEG},
        {"300 to 60 opposing", 300 * DEG, 60 * DEG, tc::Sense::Oppose, 300 * DEG, -240 * DEG},
        {"equal trims", 30 * DEG, 30 * DEG, tc::Sense::Agree, 30 * DEG, 0.0},
        {"no trims", std::nullopt, std::nullopt, tc::Sense::Neither, 0.0, 2 * PI},
        {"no trims opposing", std::nullopt, std::nullopt, tc::Sense::Oppose, 0.0, 0.0},
    };
    for (const Case& c : mesh) {
        const tc::AngleSpan s = tc::mesh_arc_span(c.t1, c.t2, c.sense);
        EXPECT_NEAR(s.start, c.start, 1e-12) << c.name;
        EXPECT_NEAR(s.sweep, c.sweep, 1e-12) << c.name;
    }
    // Equal trims are where the two modes part: here they mean a full turn, signed by the sense,
    // with no sense counting as forward. Unequal trims follow the same turn correction as the mesh
    // rows, and 60 to 300 agreeing is already positive, so it stays 240.
    const Case analytic[] = {
        {"equal trims agreeing", 30 * DEG, 30 * DEG, tc::Sense::Agree, 30 * DEG, 2 * PI},
        {"equal trims opposing", 30 * DEG, 30 * DEG, tc::Sense::Oppose, 30 * DEG, -2 * PI},
        {"equal trims no sense", 30 * DEG, 30 * DEG, tc::Sense::Neither, 30 * DEG, 2 * PI},
        {"300 to 60 agreeing", 300 * DEG, 60 * DEG, tc::Sense::Agree, 300 * DEG, 120 * DEG},
        {"300 to 60 opposing", 300 * DEG, 60 * DEG, tc::Sense::Oppose, 300 * DEG, -240 * DEG},
        {"60 to 300 agreeing", 60 * DEG, 300 * DEG, tc::Sense::Agree, 60 * DEG, 240 * DEG},
    };
    for (const Case& c : analytic) {
        const auto s = tc::analytic_arc_span(c.t1, c.t2, c.sense);
        // The check must be fatal, because the next lines dereference the optional.
        ASSERT_TRUE(s.has_value()) << c.name;
        EXPECT_NEAR(s->start, c.start, 1e-12) << c.name;
        EXPECT_NEAR(s->sweep, c.sweep, 1e-12) << c.name;
    }
    // One missing trim is enough for a refusal here; the mesh function returns a span even with
    // both missing.
    EXPECT_FALSE(tc::analytic_arc_span(30 * DEG, std::nullopt, tc::Sense::Agree).has_value());
}

TEST(TrimmedArcSpan, SenseTextsAndLineDefaults) {
    EXPECT_EQ(tc::sense_from_enum("T"), tc::Sense::Agree);
    EXPECT_EQ(tc::sense_from_enum("TRUE"), tc::Sense::Agree);
    EXPECT_EQ(tc::sense_from_enum("F"), tc::Sense::Oppose);
    EXPECT_EQ(tc::sense_from_enum("FALSE"), tc::Sense::Oppose);
    // An unknown value and an absent one end up the same, so neither counts as agreeing or
    // opposing.
    EXPECT_EQ(tc::sense_from_enum("U"), tc::Sense::Neither);
    EXPECT_EQ(tc::sense_from_enum(std::nullopt), tc::Sense::Neither);
    EXPECT_EQ(tc::policy_of(tc::TrimDecodeMode::Analytic), cs::TrimPointPolicy::Strict);
    EXPECT_EQ(tc::policy_of(tc::TrimDecodeMode::MeshLenient), cs::TrimPointPolicy::Lenient);
    EXPECT_EQ(tc::policy_of(tc::TrimDecodeMode::MeshFast), cs::TrimPointPolicy::Fast);

    // The direction is deliberately not of unit length, so the expected ends show whether its
    // length is used.
    const cs::LineBasis line{{1, 2, 0}, {0, 5, 0}};
    const auto mesh =
        tc::line_span(line, std::nullopt, Vec3d{4, 4, 4}, tc::TrimDecodeMode::MeshFast);
    // The absent first trim falls back to the basis point. The second trim point is taken as given
    // and not projected: every point of this line has x = 1, yet the end is (4, 4, 4).
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->start, (Vec3d{1, 2, 0}));
    EXPECT_EQ(mesh->end, (Vec3d{4, 4, 4}));
    const auto none =
        tc::line_span(line, std::nullopt, std::nullopt, tc::TrimDecodeMode::MeshLenient);
    // Without trims the span is one whole direction vector, (1, 2 + 5, 0). Normalising the
    // direction would give (1, 3, 0) instead.
    EXPECT_EQ(none->end, (Vec3d{1, 7, 0}));
    // Analytic mode refuses the missing second trim that the mesh modes above fill in.
    EXPECT_FALSE(tc::line_span(line, Vec3d{}, std::nullopt, tc::TrimDecodeMode::Analytic));
}

TEST(CurveSegmentParent, EvaluatesLinesCirclesAndClothoids) {
    // The factory result can be empty, so dereferencing it relies on the radius being acceptable,
    // which means positive.
    const seg::Parent circle = *seg::Parent::circle(10.0);
    struct Case {
        const char* name;
        seg::Parent parent;
        double s, x, y, angle;
    };
    // The parameter is arc length, not an angle: 5 pi along a radius of 10 is a quarter turn,
    // which leads from (10, 0) to (0, 10). The angle column is the tangent direction, so the
    // circle starts at pi / 2 and not at 0.
    const Case cases[] = {
        {"line", seg::Parent::line(), 3.0, 3.0, 0.0, 0.0},
        {"circle start", circle, 0.0, 10.0, 0.0, PI / 2},
        {"circle quarter", circle, 5 * PI, 0.0, 10.0, PI},
        {"clothoid start", *seg::Parent::clothoid(100.0), 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto p = c.parent.eval(c.s);
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.name;
        EXPECT_NEAR(p.y, c.y, 1e-12) << c.name;
        EXPECT_NEAR(p.angle, c.angle, 1e-12) << c.name;
    }
    // A = 100: k = 1 / 20000, so the angle at s = 100 is 0.5; a negative constant mirrors y.
    const auto left = seg::Parent::clothoid(100.0)->eval(100.0);
    const auto right = seg::Parent::clothoid(-100.0)->eval(100.0);
    EXPECT_NEAR(left.angle, 0.5, 1e-15);
    EXPECT_NEAR(right.angle, -0.5, 1e-15);
    EXPECT_NEAR(left.x, right.x, 1e-12);
    EXPECT_NEAR(left.y, -right.y, 1e-12);
    // The Fresnel integrals as power series: x = sum (-1)^n k^2n s^(4n+1) / ((2n)! (4n+1)),
    // y = sum (-1)^n k^(2n+1) s^(4n+3) / ((2n+1)! (4n+3)).
    const double k = 1.0 / 20000.0, s = 100.0;
    double x = 0.0, y = 0.0, factorial = 1.0;
    // One loop builds both series, with m = 2n feeding x and m = 2n + 1 feeding y. At an angle of
    // 0.5 the terms shrink quickly: x starts at 100 and then loses 2.5, y starts at about 16.67,
    // and 24 terms leave a remainder far below the tolerance.
    for (int m = 0; m < 24; ++m) {
        // The guard keeps 0! at 1; multiplying by m = 0 would make the divisor zero for every
        // term.
        if (m > 0) factorial *= m;
        const double term = std::pow(k, m) * std::pow(s, 2 * m + 1) / (factorial * (2 * m + 1));
        // The sign changes every second m, because x and y take turns: m = 0 and 1 add, 2 and 3
        // subtract.
        const double sign = (m / 2) % 2 == 0 ? 1.0 : -1.0;
        (m % 2 == 0 ? x : y) += sign * term;
    }
    EXPECT_NEAR(left.x, x, 1e-8);
    EXPECT_NEAR(left.y, y, 1e-8);

    EXPECT_FALSE(seg::Parent::circle(0.0).has_value());
    EXPECT_FALSE(seg::Parent::circle(-2.0).has_value());
    // A clothoid constant may be negative but not close to zero, since k = 1 / (2 A^2) grows
    // without bound there.
    EXPECT_FALSE(seg::Parent::clothoid(1e-13).has_value());
    EXPECT_TRUE(seg::Parent::clothoid(-5.0).has_value());
}

TEST(CurveSegmentSampling, PlacesTheSegmentAtItsLocationAndDirection) {
    // Location (5, 5), RefDirection (0, 1): forward and backward walks both head +y.
    for (const double length : {10.0, -10.0}) {
        const auto pts =
            seg::sample_placed_segment({5, 5, 0}, PI / 2, seg::Parent::line(), 0.0, length);
        // A straight parent needs only its two ends, whatever its length. The check is fatal
        // because pts[1] is read below.
        ASSERT_EQ(pts.size(), 2u) << length;
        EXPECT_NEAR(pts[0].x, 5.0, 1e-12);
        EXPECT_NEAR(pts[0].y, 5.0, 1e-12);
        EXPECT_NEAR(pts[1].x, 5.0, 1e-12) << length;
        EXPECT_NEAR(pts[1].y, 15.0, 1e-12) << length;
    }
    // One interval per model length unit on a circle: ceil(3.2) = 4.
    const auto arc =
        seg::sample_placed_segment({0, 0, 2}, 0.0, *seg::Parent::circle(10.0), 1.0, 3.2);
    ASSERT_EQ(arc.size(), 5u);
    // The walk starts at s = 1 on the parent, yet the placement brings that point to the location
    // with its tangent along +x. The circle turns left, so its centre lies 10 to the left of the
    // start, at (0, 10).
    for (const Vec3d& p : arc) {
        EXPECT_EQ(p.z, 2.0);
        // The arc keeps its radius about the centre carried along by the placement.
        EXPECT_NEAR(std::hypot(p.x - 0.0, p.y - 10.0), 10.0, 1e-9);
    }
    // A clothoid integrated step by step ends where one integral from its start ends.
    const seg::Parent clothoid = *seg::Parent::clothoid(50.0);
    // With the parent starting at the origin at angle 0 and a placement there without rotation,
    // placing changes nothing, so the last sample can be compared directly with eval(40). A length
    // of 40 gives 40 steps and 41 points.
    const auto spiral = seg::sample_placed_segment({0, 0, 0}, 0.0, clothoid, 0.0, 40.0);
    ASSERT_EQ(spiral.size(), 41u);
    const auto end = clothoid.eval(40.0);
    EXPECT_NEAR(spiral.back().x, end.x, 1e-9);
    EXPECT_NEAR(spiral.back().y, end.y, 1e-9);
    // Long segments are capped at 4096 steps.
    EXPECT_EQ(seg::sample_placed_segment({}, 0.0, *seg::Parent::circle(1e6), 0.0, 1e5).size(),
              4097u);
}

} // namespace
