// A curve segment: a stretch of a line, circle or clothoid parent, given by start and length in arc
// length and positioned by a 2D or 3D axis placement. Sampling cannot fail; unreadable data yields
// no points, and callers then position the segment by its placement alone.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessik::geometry::curve_segment {

// Arc length counts from each parent's natural start: the line at (0, 0) going +x; the circle at
// (R, 0) going +y, i.e. counter-clockwise about the origin; the clothoid at (0, 0) going +x with
// zero curvature there (a negative constant makes it turn clockwise).
struct Parent {
    enum class Kind : std::uint8_t { Line, Circle, Clothoid };
    Kind kind = Kind::Line;
    double value = 0.0; // radius R of a circle, constant A of a clothoid

    static Parent line() { return {}; }
    // None for a radius of 1e-12 or less (negative included) or NaN.
    static std::optional<Parent> circle(double radius);
    // None for |constant| of 1e-12 or less or NaN.
    static std::optional<Parent> clothoid(double constant);

    struct Point {
        double x = 0.0;
        double y = 0.0;
        double angle = 0.0; // tangent direction, radians
    };
    Point eval(double s) const;

    // k = 1 / (|A| 2A) of a clothoid: the angle at arc length s is k s^2.
    double clothoid_k() const;
};

// The Simpson sum of the integral of (cos(k t^2), sin(k t^2)) over [t0, t1]: ceil(4 |t1 - t0|)
// intervals, at least 2, at most 20000, made even.
Vec2d clothoid_interval(double t0, double t1, double k);

// The sampled segment: Location first, leaving it in the direction theta0 (or against the
// parent's travel when `length` < 0); one interval for a line, otherwise one per model length
// unit (ceil |length| clamped to 1..4096); z stays the location's.
std::vector<Vec3d> sample_placed_segment(Vec3d location, double theta0, const Parent& parent,
                                         double segment_start, double length);

// IfcLine, IfcCircle with a Radius above 1e-12, IfcClothoid with |ClothoidConstant| above 1e-12;
// none for every other parent.
std::optional<Parent> read_parent(const core::DecodedEntity& parent);

// One IfcCurveSegment sampled in 3D; none (never an error) for anything it cannot read.
std::optional<std::vector<Vec3d>> sample_curve_segment(const core::DecodedEntity& segment,
                                                       core::EntityDecoder& decoder);

} // namespace tessik::geometry::curve_segment
