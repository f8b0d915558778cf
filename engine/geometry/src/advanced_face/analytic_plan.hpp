// The lowered plans of advanced faces on analytic surfaces, and their triangles: a planar region
// (faces meshed flat from their bounds), a patch of a cylinder and a patch of a surface of
// revolution. The curved patches cover the angular range their boundary occupies around the
// axis; the bounds do not trim them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::advanced_face::analytic_plan {

using Offset3 = std::array<double, 3>;

// Positions relative to the lowering offset, three per vertex; indices three per triangle.
struct FaceTriangles {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};

// One region of a face meshed flat: an outer loop with its holes, in the file's coordinates.
struct PlanarPlan {
    std::vector<Vec3d> outer;
    std::vector<std::vector<Vec3d>> holes;
    Offset3 offset{};

    // The outer points, then each hole's; fails with the triangulator's text.
    Result<FaceTriangles> evaluate() const;
};

struct CylinderPlan {
    placement::Matrix placement = placement::Matrix::identity();
    double radius = 0.0;
    double arc_start = 0.0;  // radians in [0, 2π)
    double arc_length = 0.0; // radians in (0, 2π]
    double z_min = 0.0;
    double z_extent = 0.0;
    std::uint32_t angular_segments = 1;
    std::uint32_t axial_segments = 1;
    Offset3 offset{};

    // A grid of (axial + 1) rows of (angular + 1) vertices; never fails. Over a full turn the
    // last column repeats the first column's positions bit for bit, so the seam closes.
    FaceTriangles evaluate() const;
};

struct RevolutionPlan {
    // Each profile point in the axis frame: along u, along v, along d.
    std::vector<std::array<double, 3>> profile;
    Vec3d axis_origin;
    Vec3d u{1.0, 0.0, 0.0};
    Vec3d v{0.0, 1.0, 0.0};
    Vec3d d{0.0, 0.0, 1.0};
    std::uint32_t segments = 0;
    double arc_start = 0.0;
    double arc_length = 0.0;
    // The angle of the profile around the axis, measured from u towards v.
    double profile_angle = 0.0;
    Offset3 offset{};

    // Rings of the profile rotated through the arc; never fails. Over a full turn the last
    // ring repeats the first bit for bit.
    FaceTriangles evaluate() const;
};

inline constexpr double TWO_PI = 6.283185307179586;
// One angular segment per 10 degrees.
inline constexpr double ANGULAR_STEP = 0.17453292519943295;
// Angles closer than this are one angle; arcs shorter than it or within it of a full turn are
// taken as the full turn.
inline constexpr double ANGLE_TOLERANCE = 1e-6;

// The arc (start, length) in radians that angles in [0, 2π) occupy: it runs from the angle
// after the largest gap between consecutive distinct angles (the wrap-around gap included, the
// first on ties) to the angle before it. The full turn (0, 2π) for fewer than two distinct
// angles, for arcs within ANGLE_TOLERANCE of nothing or of a full turn, and when at least three
// distinct angles leave no gap larger than the sampling step between them (the largest gap no
// larger than the next largest): a closed surface sampled evenly around keeps no open strip.
// Sorts the angles in place.
std::pair<double, double> angular_range(std::vector<double>& angles);

// The angle of (x, y) about the origin in [0, 2π).
double full_turn_angle(double y, double x);

// Angular and axial segments of a cylinder patch: one angular segment per 10 degrees within
// [6, 32] and one axial segment per diameter of height within [1, 8], scaled by the quality.
std::pair<std::uint32_t, std::uint32_t> cylinder_segments(double arc_length, double z_extent,
                                                          double radius,
                                                          tessellation::TessellationQuality q);

// Segments of a revolution patch: one per 10 degrees within [4, 48], scaled by the quality.
std::uint32_t revolution_segments(double arc_length, tessellation::TessellationQuality q);

} // namespace tessik::geometry::advanced_face::analytic_plan
