// The 2D building blocks of curve sampling over plain values: conic placements, full circles and
// ellipses, arcs through three points, the chord-height segment count of trimmed conics, trim
// values, indexed poly-curves and the joining of composite members.
#pragma once

#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tessik::geometry::profiles::curves_2d {

using tessellation::TessellationQuality;

// Maps local (u, v) to origin + R(rotation) applied to (u, s v). The y sign s is honoured only by
// callers that use it: trimmed conics, but not full circles or ellipses.
struct Placement2D {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double rotation = 0.0; // radians
    double y_sign = 1.0;   // +1 or -1
    bool operator==(const Placement2D&) const = default;

    Vec2d apply(double u, double v) const;
};

// The placement of a conic from the columns of its 4x4 frame. The rotation is that of an
// IfcAxis2Placement2D RefDirection when one is given with z exactly 0 and a finite length above
// 1e-9, else the angle of the frame's x axis; the sign is -1 for a left-handed frame.
Placement2D placement_from_frame(Vec3d translation, Vec3d x_axis, Vec3d y_axis,
                                 std::optional<Vec3d> ref_direction_2d);

// Radius of a full 2D circle: an absent radius is refused with "Circle missing Radius", as the
// 3D reader does, rather than drawn as a unit circle. The value is used as read otherwise.
Result<double> circle_radius(std::optional<double> radius);

// 8, 16, 36, 36, 36 points for Lowest ... Highest.
std::size_t full_conic_point_count(TessellationQuality quality);

// A full circle (a = b) or ellipse: n points from angle 0, not closed; the y-axis sign is not
// applied.
std::vector<Vec2d> full_conic_points(double a, double b, const Placement2D& placement,
                                     TessellationQuality quality);

// The arc from p1 through p2 to p3 in n segments (n + 1 points, end points recomputed on the
// circle); collinear points or a radius above 100 chords give the three points themselves.
std::vector<Vec2d> approximate_arc_3pt(Vec2d p1, Vec2d p2, Vec2d p3, std::size_t n);

// Segment count for a trimmed conic arc. Start from 8 per quarter turn and increase until every
// chord stays within 0.5 mm of the arc (measured on the larger semi-axis, ignoring a NaN b,
// converted with metres per model unit); then scale by 0.25 at Lowest, 0.5 at Low, and clamp to
// 2..128.
std::size_t conic_segment_count(double sweep, double a, double b, double unit_scale,
                                TessellationQuality quality);

// The unscaled count behind it: ceil(8 |sweep| / (pi / 2)), raised so that the chord height on a
// circle of `radius_m` metres stays at or below 0.5 mm (no raise for radii up to 0.5 mm or NaN).
std::size_t chord_height_segments(double sweep, double radius_m);

// One trim value of an IfcTrimmedCurve in 2D.
struct TrimParameter {
    double value = 0.0;
};
struct TrimCartesian {
    double x = 0.0;
    double y = 0.0;
};
struct TrimAbsent {};
using TrimSelect = std::variant<TrimParameter, TrimCartesian, TrimAbsent>;

// The result of scanning a trim list: the last parameter and the last point seen.
TrimSelect choose_trim_select(std::optional<double> parameter, std::optional<Vec2d> point,
                              bool prefer_cartesian);

// The angle of a trim on a conic with semi-axes a, b: a parameter times the plane-angle factor;
// a point mapped into the conic's frame, atan2(s v / b, u / a); absent 0 at the start and 2 pi
// at the end.
double trim_angle(const TrimSelect& trim, const Placement2D& placement, double a, double b,
                  double angle_factor, bool is_start);

// A trimmed circle or ellipse between two angles: when reversed and start < end the end loses a
// turn, when not reversed and start > end it gains one; the points walk from the start by the
// sweep, with the placement's y-axis sign applied.
std::vector<Vec2d> trimmed_conic_points(const Placement2D& placement, double a, double b,
                                        double start, double end, bool reversed, double unit_scale,
                                        TessellationQuality quality);

// An angle difference reduced by whole turns (fmod) and then moved into [-pi, pi].
double wrap_half_turn(double angle);

// A segment of an indexed poly-curve after its index entries were filtered: zero-based indices.
struct IndexedSegment {
    bool arc = false;
    std::vector<std::uint32_t> indices;

    // An arc of exactly three indices (others are walked as lines).
    bool is_three_point_arc() const { return arc && indices.size() == 3; }
    // Whether every index names one of `count` points.
    bool in_range(std::size_t count) const;
};

// An index entry: finite, at least 1 and whole becomes index - 1; anything else is dropped.
std::optional<std::uint32_t> index_entry(double value);

// One element of an IfcIndexedPolyCurve's Segments: a plain list is a line; a typed list an arc
// when its type name contains "ARC", else a line; a typed single value a line of one index;
// anything else none. Index entries go through `index_entry`.
std::optional<IndexedSegment> indexed_segment(const core::AttributeValue& element);

// Estimated segments of an arc through three points: 8 per quarter turn of its sweep
// 4 atan(2 h / chord) (0.5 radians when the chord is 1e-10 or less), raised by the 0.5 mm
// chord-height rule on the circle of `radius` through the points when `unit_scale` (metres per
// model unit) is finite and positive. Without the raise a 45 degree arc gets 5 chords, and a slab
// outline bounded by two such arcs loses 1.4 % of its area.
std::size_t indexed_arc_base_segments(double chord, double sagitta, double radius,
                                      double unit_scale);

// The radius of the circle through three points whose pairwise distances are a, b, c and whose
// doubled triangle area is `area2` (infinite for collinear points).
double circumradius(double a, double b, double c, double area2);

// Appends unless `p` equals the last point exactly in both coordinates (NaN never equals).
void append_distinct(std::vector<Vec2d>& out, Vec2d p);

// An indexed poly-curve in 2D: without segments the points as given; otherwise each segment in
// order, arcs of exactly three in-range indices through `approximate_arc_3pt` with
// 4..16 segments (scaled by 0.25 at Lowest and 0.5 at Low), other segments as their points,
// indices out of range skipped, consecutive exact repeats dropped.
std::vector<Vec2d> indexed_poly_curve(std::span<const Vec2d> points,
                                      const std::optional<std::vector<IndexedSegment>>& segments,
                                      TessellationQuality quality, double unit_scale);

// Appends one member of a composite curve, reversed when it runs against the curve, dropping
// every point equal to the last one appended (within a member as well as at the joins).
void append_composite_member(std::vector<Vec2d>& out, std::span<const Vec2d> member,
                             bool same_sense);

} // namespace tessik::geometry::profiles::curves_2d
