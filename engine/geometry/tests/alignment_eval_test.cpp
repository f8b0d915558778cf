// Alignment evaluation by station: plan segments (the clothoid against Fresnel integrals worked
// out here by Gauss-Legendre quadrature), vertical layouts and gradient profiles, station breaks
// and the arc-length map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "alignment/alignment.hpp"
#include "alignment/arc_length.hpp"

namespace {

using namespace tessik::geometry;
using alignment::HorizontalSegment;
using alignment::TransitionKind;
using alignment::VerticalSegment;
using alignment::gradient::Segment;
using HK = HorizontalSegment::Kind;
using VK = VerticalSegment::Kind;
using GK = Segment::Kind;

constexpr double PI = std::numbers::pi;

HorizontalSegment line(double x, double y, double heading, double length, double station) {
    HorizontalSegment s;
    s.kind = HK::Line;
    s.start_x = x;
    s.start_y = y;
    s.heading = heading;
    s.length = length;
    s.start_station = station;
    return s;
}

HorizontalSegment arc(double heading, double radius, double length, bool ccw) {
    HorizontalSegment s = line(0.0, 0.0, heading, length, 0.0);
    s.kind = HK::Arc;
    s.radius = radius;
    s.flag = ccw ? 1 : 0;
    return s;
}

HorizontalSegment transition(double x, double y, double heading, double length, double k0,
                             double k1, TransitionKind kind = TransitionKind::Clothoid,
                             double station = 0.0) {
    HorizontalSegment s = line(x, y, heading, length, station);
    s.kind = HK::Transition;
    s.k0 = k0;
    s.k1 = k1;
    s.flag = static_cast<std::uint8_t>(kind);
    return s;
}

// (x, y) of a clothoid starting at (x0, y0) with heading t0 and curvature 0, reaching curvature
// k1 after length L: the Fresnel-type integral of (cos, sin)(t0 + k1 u^2 / (2L)) over [0, s],
// by 20-point Gauss-Legendre on 50 panels. The Legendre nodes come from Newton's method here.
std::pair<double, double> fresnel_point(double x0, double y0, double t0, double k1, double L,
                                        double s) {
    constexpr int N = 20;
    static const auto rule = [] {
        std::array<std::pair<double, double>, N> nodes{};
        for (int i = 0; i < N; ++i) {
            double x = std::cos(PI * (i + 0.75) / (N + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0;
                double p1 = x;
                for (int k = 2; k <= N; ++k) {
                    const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = N * (x * p1 - p0) / (x * x - 1.0);
                const double dx = p1 / dp;
                x -= dx;
                if (std::fabs(dx) < 1e-16) break;
            }
            nodes[i] = {x, 2.0 / ((1.0 - x * x) * dp * dp)};
        }
        return nodes;
    }();
    const double a = k1 / (2.0 * L);
    double sx = 0.0;
    double sy = 0.0;
    constexpr int PANELS = 50;
    const double h = s / PANELS;
    for (int p = 0; p < PANELS; ++p) {
        const double mid = (p + 0.5) * h;
        for (const auto& [node, weight] : rule) {
            const double u = mid + node * h / 2.0;
            const double theta = t0 + a * u * u;
            sx += weight * std::cos(theta) * h / 2.0;
            sy += weight * std::sin(theta) * h / 2.0;
        }
    }
    return {x0 + sx, y0 + sy};
}

TEST(AlignmentEval, ClothoidMatchesFresnelIntegralsOverOneHundredMetres) {
    struct Case {
        double heading;
        double end_radius; // signed: negative turns right
    };
    for (const Case c : {Case{0.3, 500.0}, Case{-1.2, -300.0}, Case{2.0, 1000.0}}) {
        SCOPED_TRACE(c.end_radius);
        const double k1 = 1.0 / c.end_radius;
        AlignmentCurve curve;
        curve.horizontal.push_back(transition(10.0, 20.0, c.heading, 100.0, 0.0, k1));
        for (double s = 0.0; s <= 100.0; s += 6.25) {
            const auto [fx, fy] = fresnel_point(10.0, 20.0, c.heading, k1, 100.0, s);
            const AlignmentFrame f = curve.evaluate(s);
            EXPECT_NEAR(f.point.x, fx, 1e-6) << s;
            EXPECT_NEAR(f.point.y, fy, 1e-6) << s;
            const double heading = c.heading + k1 * s * s / 200.0;
            EXPECT_NEAR(f.tangent.x, std::cos(heading), 1e-12) << s;
            EXPECT_NEAR(f.tangent.y, std::sin(heading), 1e-12) << s;
        }
    }
}

TEST(AlignmentEval, EveryTransitionShapeEndsWithTheSameHeading) {
    const double r = 250.0;
    const double l = 80.0;
    for (const auto kind : {TransitionKind::Clothoid, TransitionKind::Bloss, TransitionKind::Cosine,
                            TransitionKind::Sine, TransitionKind::CubicParabola,
                            TransitionKind::BiquadraticParabola}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto seg = transition(0.0, 0.0, 0.5, l, 0.0, 1.0 / r, kind);
        EXPECT_NEAR(alignment::h_eval(seg, l).heading, 0.5 + l / (2.0 * r), 1e-12);
        EXPECT_DOUBLE_EQ(alignment::h_eval(seg, 0.0).heading, 0.5);
    }
    // Half way along, each shape has its own blend of the curvature integral.
    struct Mid {
        TransitionKind kind;
        double f_half;
    };
    for (const Mid m : {Mid{TransitionKind::Clothoid, 0.125}, Mid{TransitionKind::Bloss, 0.09375},
                        Mid{TransitionKind::Cosine, 0.25 - 1.0 / (2.0 * PI)},
                        Mid{TransitionKind::Sine, 0.125 - 2.0 / (4.0 * PI * PI)}}) {
        const auto seg = transition(0.0, 0.0, 0.0, l, 0.0, 1.0 / r, m.kind);
        EXPECT_NEAR(alignment::h_eval(seg, l / 2.0).heading, l / r * m.f_half, 1e-12);
    }
}

TEST(AlignmentEval, TransitionStepCounts) {
    struct Case {
        double s;
        std::uint64_t steps;
    };
    for (const Case c :
         {Case{10.0, 16}, Case{100.0, 50}, Case{20000.0, 4096}, Case{-100.0, 50}, Case{0.0, 16},
          Case{std::numeric_limits<double>::quiet_NaN(), 16}, Case{1e300, 4096}})
        EXPECT_EQ(alignment::transition_steps(c.s), c.steps) << c.s;
}

TEST(AlignmentEval, ArcsTurnAboutTheirCentres) {
    const double quarter = 10.0 * PI / 2.0;
    const auto left = alignment::h_eval(arc(0.0, 10.0, quarter, true), quarter);
    EXPECT_NEAR(left.x, 10.0, 1e-12);
    EXPECT_NEAR(left.y, 10.0, 1e-12);
    EXPECT_NEAR(left.heading, PI / 2.0, 1e-12);
    const auto right = alignment::h_eval(arc(0.0, 10.0, quarter, false), quarter);
    EXPECT_NEAR(right.x, 10.0, 1e-12);
    EXPECT_NEAR(right.y, -10.0, 1e-12);
    EXPECT_NEAR(right.heading, -PI / 2.0, 1e-12);
}

TEST(AlignmentEval, PlanEndsAndBreaks) {
    AlignmentCurve curve;
    curve.horizontal.push_back(line(5.0, 5.0, 0.0, 50.0, 0.0));
    curve.horizontal.push_back(
        transition(55.0, 5.0, 0.0, 60.0, 0.0, 1.0 / 200.0, TransitionKind::Clothoid, 50.0));
    // Before 0: the start point, no backward extrapolation of the plan.
    EXPECT_EQ(curve.evaluate(-7.0).point, (Vec3d{5.0, 5.0, 0.0}));
    // At the shared station: the end of the earlier segment.
    const AlignmentFrame at_break = curve.evaluate(50.0);
    EXPECT_NEAR(at_break.point.x, 55.0, 1e-12);
    EXPECT_NEAR(at_break.point.y, 5.0, 1e-12);
    // Past the end: straight along the clothoid's end heading.
    const auto end = alignment::h_eval(curve.horizontal[1], 60.0);
    const AlignmentFrame past = curve.evaluate(120.0);
    EXPECT_NEAR(past.point.x, end.x + 10.0 * std::cos(end.heading), 1e-9);
    EXPECT_NEAR(past.point.y, end.y + 10.0 * std::sin(end.heading), 1e-9);
    EXPECT_NEAR(end.heading, 60.0 / 400.0, 1e-12);
    EXPECT_NEAR(past.lateral.x, std::sin(end.heading), 1e-12);
    EXPECT_NEAR(past.lateral.y, -std::cos(end.heading), 1e-12);
    // A transition of length 0 stays at its start.
    const auto zero = alignment::h_eval(transition(3.0, 4.0, 1.0, 0.0, 0.0, 0.01), 0.0);
    EXPECT_EQ(zero.x, 3.0);
    EXPECT_EQ(zero.y, 4.0);
    EXPECT_EQ(zero.heading, 1.0);
    // Without any vertical data the curve is flat and the tangent horizontal.
    EXPECT_EQ(past.point.z, 0.0);
    EXPECT_EQ(past.tangent.z, 0.0);
    EXPECT_EQ(past.up, (Vec3d{0.0, 0.0, 1.0}));
}

VerticalSegment vertical(VK kind, double start, double length, double height, double grade,
                         double radius = 0.0, bool convex = false) {
    return {kind, std::uint8_t(convex ? 1 : 0), start, length, height, grade, radius};
}

AlignmentCurve flat_plan(double length) {
    AlignmentCurve curve;
    curve.horizontal.push_back(line(0.0, 0.0, 0.0, length, 0.0));
    return curve;
}

TEST(AlignmentEval, VerticalSegmentsAndTheGapsBetweenThem) {
    AlignmentCurve curve = flat_plan(400.0);
    curve.vertical = {vertical(VK::Straight, 0.0, 100.0, 10.0, 0.02),
                      vertical(VK::Circular, 100.0, 100.0, 12.0, 0.02, 5000.0, true),
                      vertical(VK::Parabolic, 250.0, 100.0, 20.0, -0.01, 4000.0, false)};
    struct Case {
        double d;
        double z;
        double g;
    };
    // A circular segment is evaluated as a parabola; beyond a segment the height runs on with
    // the gradient at its end, before one with its start gradient; the nearer segment wins.
    const double g_end = 0.02 - 100.0 / 5000.0;
    const double z_end = 12.0 + 2.0 - 100.0 * 100.0 / 10000.0;
    for (const Case c :
         {Case{50.0, 11.0, 0.02}, Case{150.0, 12.0 + 1.0 - 0.25, 0.02 - 0.01},
          Case{210.0, z_end + g_end * 10.0, g_end}, Case{240.0, 20.0 - 0.01 * -10.0, -0.01},
          Case{300.0, 20.0 - 0.5 + 2500.0 / 8000.0, -0.01 + 50.0 / 4000.0},
          Case{-10.0, 10.0 - 0.2, 0.02}}) {
        SCOPED_TRACE(c.d);
        const AlignmentFrame f = curve.evaluate(c.d);
        EXPECT_NEAR(f.point.z, c.z, 1e-9);
        EXPECT_NEAR(f.tangent.z, c.g / std::sqrt(1.0 + c.g * c.g), 1e-12);
    }
    // Equal gaps take the segment before.
    AlignmentCurve gaps = flat_plan(400.0);
    gaps.vertical = {vertical(VK::Straight, 0.0, 100.0, 0.0, 0.0),
                     vertical(VK::Straight, 120.0, 100.0, 50.0, 0.0)};
    EXPECT_EQ(gaps.evaluate(110.0).point.z, 0.0);
    EXPECT_EQ(gaps.evaluate(111.0).point.z, 50.0);
    // A radius of 0 stands for 1e-12.
    AlignmentCurve sharp = flat_plan(10.0);
    sharp.vertical = {vertical(VK::Parabolic, 0.0, 10.0, 0.0, 0.0, 0.0)};
    EXPECT_NEAR(sharp.evaluate(1e-6).point.z, 0.5, 1e-9);
}

Segment grade(GK kind, double start, double height, double slope, double length,
              std::optional<double> radius = std::nullopt) {
    return {radius, start, height, slope, length, kind};
}

AlignmentCurve with_profile(std::vector<Segment> segments) {
    AlignmentCurve curve = flat_plan(1000.0);
    curve.gradient = alignment::gradient::GradientProfile{std::move(segments)};
    return curve;
}

double height(const AlignmentCurve& curve, double d) {
    return curve.evaluate(d).point.z;
}

TEST(AlignmentEval, GradientProfiles) {
    // One line extends straight both ways, from distances measured from its start.
    const AlignmentCurve single = with_profile({grade(GK::Line, 100.0, 5.0, 0.1, 50.0)});
    EXPECT_NEAR(height(single, -10.0), 4.0, 1e-12);
    EXPECT_NEAR(height(single, 30.0), 8.0, 1e-12);
    EXPECT_NEAR(height(single, 300.0), 35.0, 1e-12);

    // A parabola takes its curvature from the next slope; a circle between two slopes is a
    // true circle through both.
    const AlignmentCurve mixed = with_profile({grade(GK::Line, 0.0, 0.0, 0.02, 100.0),
                                               grade(GK::Parabola, 100.0, 2.0, 0.02, 100.0),
                                               grade(GK::Circle, 200.0, 3.0, -0.01, 100.0, 5000.0),
                                               grade(GK::Line, 300.0, 0.0, 0.01, 100.0)});
    EXPECT_NEAR(height(mixed, 150.0), 2.0 + 1.0 + (-0.03 / 100.0) * 2500.0 / 2.0, 1e-12);
    const double t0 = std::atan(-0.01);
    const double t1 = std::atan(0.01);
    const double r = 100.0 / (std::sin(t1) - std::sin(t0));
    const double sigma = std::sin(t0) + 40.0 / r;
    const double c = std::sqrt(1.0 - sigma * sigma);
    EXPECT_NEAR(height(mixed, 240.0), 3.0 - r * (c - std::cos(t0)), 1e-12);
    EXPECT_NEAR(mixed.evaluate(240.0).tangent.z, (sigma / c) / std::hypot(1.0, sigma / c), 1e-12);

    // Segments closer than 1e-9 give the first one's start height between them.
    const AlignmentCurve close =
        with_profile({grade(GK::Line, 0.0, 7.0, 0.5, 1.0), grade(GK::Line, 5e-10, 9.0, 0.0, 1.0)});
    EXPECT_EQ(height(close, 2e-10), 7.0);

    // A last circle follows its own arc for its length, then runs straight.
    const AlignmentCurve last = with_profile({grade(GK::Circle, 0.0, 0.0, 0.0, 100.0, 1000.0)});
    const double end_angle = 100.0 / 1000.0;
    const double dx = 1000.0 * std::sin(end_angle);
    const double z_end = 1000.0 * (1.0 - std::cos(end_angle));
    EXPECT_NEAR(height(last, 50.0), 1000.0 * (1.0 - std::sqrt(1.0 - 0.05 * 0.05)), 1e-9);
    EXPECT_NEAR(height(last, dx + 20.0), z_end + 20.0 * std::tan(end_angle), 1e-9);
}

TEST(AlignmentBreaks, StationsFromEverySegmentWithinTheAlignment) {
    AlignmentCurve curve;
    curve.horizontal = {line(0.0, 0.0, 0.0, 40.0, 0.0), line(40.0, 0.0, 0.0, 60.0, 40.0)};
    curve.vertical = {vertical(VK::Straight, -20.0, 45.0, 0.0, 0.0),
                      vertical(VK::Straight, 25.0, 15.0 + 5e-10, 0.0, 0.0),
                      vertical(VK::Straight, 70.0, 50.0, 0.0, 0.0)};
    EXPECT_EQ(curve.station_breaks(), (std::vector<double>{0.0, 25.0, 40.0, 70.0, 100.0}));
    curve.vertical.clear();
    curve.gradient = alignment::gradient::GradientProfile{{grade(GK::Line, 10.0, 0.0, 0.0, 0.0),
                                                           grade(GK::Line, 30.0, 0.0, 0.0, 0.0),
                                                           grade(GK::Line, 200.0, 0.0, 0.0, 0.0)}};
    EXPECT_EQ(curve.station_breaks(), (std::vector<double>{0.0, 20.0, 40.0, 100.0}));
    EXPECT_EQ(AlignmentCurve{}.station_breaks(), (std::vector<double>{0.0}));
}

TEST(AlignmentArcLength, MapsThreeDimensionalLengthsToStations) {
    // Flat: arc lengths equal stations.
    const ArcLengthMap flat = ArcLengthMap::build(flat_plan(50.0));
    EXPECT_EQ(flat.stations.size(), 51u);
    EXPECT_EQ(flat.stations, flat.arc_lengths);
    EXPECT_NEAR(flat.horizontal_station(17.3), 17.3, 1e-12);

    // A constant gradient of 0.5.
    AlignmentCurve steep = flat_plan(100.0);
    steep.vertical = {vertical(VK::Straight, 0.0, 100.0, 0.0, 0.5)};
    const ArcLengthMap map = ArcLengthMap::build(steep);
    const double k = std::sqrt(1.25);
    EXPECT_NEAR(map.arc_lengths.back(), 100.0 * k, 1e-9);
    EXPECT_NEAR(map.horizontal_station(50.0), 50.0 / k, 1e-9);
    // Beyond either end the end intervals' slopes continue.
    EXPECT_NEAR(map.horizontal_station(100.0 * k + 10.0), 100.0 + 10.0 / k, 1e-9);
    EXPECT_NEAR(map.horizontal_station(-10.0), -10.0 / k, 1e-9);

    // The step grows with the alignment: one million units are sampled every 10.
    const ArcLengthMap long_map = ArcLengthMap::build(flat_plan(1e6));
    EXPECT_EQ(long_map.stations.size(), 100001u);
    EXPECT_DOUBLE_EQ(long_map.stations[1], 10.0);

    // No plan at all: the single pair, and every length maps to itself.
    const ArcLengthMap empty = ArcLengthMap::build(AlignmentCurve{});
    EXPECT_EQ(empty.stations, (std::vector<double>{0.0}));
    EXPECT_EQ(empty.horizontal_station(12.0), 12.0);
    EXPECT_EQ(empty.horizontal_station(-3.0), -3.0);
}

} // namespace
