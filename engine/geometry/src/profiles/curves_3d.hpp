// The 3D building blocks of curve sampling over plain values: conic frames, full circles,
// elliptic arcs, lines between parameters, polylines trimmed by parameter, three-point arcs in
// space, indexed poly-curves and the joining of composite members.
#pragma once

#include "curve_source.hpp"
#include "profiles/curves_2d.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"
#include "trimmed_curve.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::profiles::curves_3d {

using tessellation::TessellationQuality;

// The translation and first two columns of a conic's placement; axes used as they come.
struct ConicFrame {
    Vec3d centre;
    Vec3d x_axis{1.0, 0.0, 0.0};
    Vec3d y_axis{0.0, 1.0, 0.0};
};

// 6, 12, 24, 48, 96 segments for Lowest ... Highest.
std::size_t circle_segment_count(TessellationQuality quality);

// A full circle: n + 1 points from the x axis, the last repeating the first. The radius is used
// as read (a negative one mirrors the points through the centre).
std::vector<Vec3d> circle_points(const ConicFrame& frame, double radius,
                                 TessellationQuality quality);

// The elliptic arc from `start` to `end` (signed sweep) with the chord-height segment count.
std::vector<Vec3d> conic_arc_points(const ConicFrame& frame, double a, double b, double start,
                                    double end, double unit_scale, TessellationQuality quality);

// The angles of a trimmed conic in 3D: start = t1 or 0, end = t2 or 2 pi; unless the sense
// opposes an end below the start gains a turn, when it opposes an end above loses one.
trimmed_curve::AngleSpan trimmed_conic_span(std::optional<double> t1, std::optional<double> t2,
                                            trimmed_curve::Sense sense);

// The angle of a trimming point on a conic with semi-axes a, b: atan2(v / b, u / a).
double conic_point_angle(Vec3d point, const ConicFrame& frame, double a, double b);

// [O + t0 V, O + t1 V].
std::vector<Vec3d> line_points(const curve_source::LineBasis& line, double t0, double t1);

// Cuts a polyline at fractions of its vertex index range: the point at `start`, every vertex
// strictly between, the point at `end`; empty for fewer than 2 points or start >= end.
std::vector<Vec3d> trim_polyline(std::span<const Vec3d> points, double start, double end);

// A polyline trimmed by parameter (0 at the first point, one per edge), each end clamped to the
// polyline; fewer than 2 points come back as they are, start >= end gives none.
std::vector<Vec3d> polyline_points_trimmed(std::span<const Vec3d> points,
                                           std::optional<double> start, std::optional<double> end);

// The arc in space from p0 through p1 to p2 in n segments; collinear or nearly straight input
// (radius above 100 chords) gives the three points.
std::vector<Vec3d> approximate_arc_3pt_3d(Vec3d p0, Vec3d p1, Vec3d p2, std::size_t n);

// Appends unless every coordinate lies within 1e-9 of the last point (NaN counts as new).
void append_distinct(std::vector<Vec3d>& out, Vec3d p);

// An indexed poly-curve in 3D: as the 2D form, with arcs through `approximate_arc_3pt_3d` and
// their counts scaled by the quality (4..16 at Medium, 8..32 at High, 16..64 at Highest).
std::vector<Vec3d>
indexed_poly_curve(std::span<const Vec3d> points,
                   const std::optional<std::vector<curves_2d::IndexedSegment>>& segments,
                   TessellationQuality quality, double unit_scale);

// Appends one composite member: all its points into an empty list, otherwise all but its first,
// without a distance test; reversed first when it runs against the curve.
void append_composite_member(std::vector<Vec3d>& out, std::span<const Vec3d> member,
                             bool same_sense);

} // namespace tessik::geometry::profiles::curves_3d
