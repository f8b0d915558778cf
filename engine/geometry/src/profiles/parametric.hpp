// Parametric profile definitions built from plain attribute values: the rectangle and circle
// families, the ellipse, the trapezium and the steel sections. Each builder gives the raw outline
// in its own frame; `finish` recentres it on its bounding box, makes the outer ring
// counter-clockwise and applies the profile's 2D position. `build` runs one builder and the
// finish, as the profile reader does for each parametric record.
//
// Every dimension is optional: an attribute that is absent or not numeric is `std::nullopt` and
// fails with the "<Shape> missing <Attribute>" message of its type.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/tessellation.hpp"

#include <optional>
#include <variant>

namespace tessik::geometry::profiles::parametric {

using Length = std::optional<double>;
using tessellation::TessellationQuality;

struct RectangleParams {
    Length x_dim, y_dim;
};
struct RoundedRectangleParams {
    Length x_dim, y_dim, rounding_radius;
};
struct RectangleHollowParams {
    Length x_dim, y_dim, wall_thickness, inner_fillet_radius, outer_fillet_radius;
};
struct CircleParams {
    Length radius;
};
struct CircleHollowParams {
    Length radius, wall_thickness;
};
struct IShapeParams {
    Length overall_width, overall_depth, web_thickness, flange_thickness, fillet_radius;
};
struct AsymmetricIShapeParams {
    Length bottom_flange_width, overall_depth, web_thickness, bottom_flange_thickness,
        top_flange_width, top_flange_thickness;
};
struct LShapeParams {
    Length depth, width, thickness, fillet_radius, edge_radius;
};
struct UShapeParams {
    Length depth, flange_width, web_thickness, flange_thickness, fillet_radius, edge_radius;
};
struct TShapeParams {
    Length depth, flange_width, web_thickness, flange_thickness, fillet_radius, flange_edge_radius,
        web_edge_radius;
};
struct CShapeParams {
    Length depth, width, wall_thickness, girth;
};
struct ZShapeParams {
    Length depth, flange_width, web_thickness, flange_thickness;
};
struct EllipseParams {
    Length semi_axis1, semi_axis2;
};
struct TrapeziumParams {
    Length bottom_x_dim, top_x_dim, y_dim, top_x_offset;
};

using ParametricProfile =
    std::variant<RectangleParams, RoundedRectangleParams, RectangleHollowParams, CircleParams,
                 CircleHollowParams, IShapeParams, AsymmetricIShapeParams, LShapeParams,
                 UShapeParams, TShapeParams, CShapeParams, ZShapeParams, EllipseParams,
                 TrapeziumParams>;

// In-plane part of a profile position, as a 2x3 affine map with rows (m00, m01, m03) and (m10, m11,
// m13).
struct Placement2D {
    double m00 = 1, m01 = 0, m03 = 0;
    double m10 = 0, m11 = 1, m13 = 0;
};

// Full circle points: 8, 16, 36, 36, 36 from Lowest to Highest.
std::size_t circle_points(TessellationQuality quality);

Result<Profile2D> rectangle(const RectangleParams& p);
Result<Profile2D> rounded_rectangle(const RoundedRectangleParams& p, TessellationQuality quality);
Result<Profile2D> rectangle_hollow(const RectangleHollowParams& p, TessellationQuality quality);
Result<Profile2D> circle(const CircleParams& p, TessellationQuality quality);
Result<Profile2D> circle_hollow(const CircleHollowParams& p, TessellationQuality quality);
// SemiAxis1 along x, SemiAxis2 along y, with as many points as a circle at this quality.
Result<Profile2D> ellipse(const EllipseParams& p, TessellationQuality quality);
// The bottom edge centred on the origin at y = -YDim/2, the top edge at y = +YDim/2 starting
// TopXOffset right of the bottom's left end. Not recentred by `build`: the trapezium's own
// frame is its position.
Result<Profile2D> trapezium(const TrapeziumParams& p);

// Recentre on the outer ring's box (NaN coordinates skipped), reverse a clockwise outer ring,
// then apply the position unless it is the identity within 1e-10.
void finish(Profile2D& region, const std::optional<Placement2D>& position);

// The position step of `finish` alone: nothing happens for an identity within 1e-10.
void place(Profile2D& region, const Placement2D& position);

// The builder of the parameters' type followed by `finish`.
Result<Profile2D> build(const ParametricProfile& params, TessellationQuality quality,
                        const std::optional<Placement2D>& position = std::nullopt);

} // namespace tessik::geometry::profiles::parametric
