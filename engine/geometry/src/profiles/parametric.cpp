/*
 * Turns a set of profile parameters into a region with an outer ring and, for hollow shapes, a
 * hole, or into an error. build picks the shape function from the type held in the variant and
 * stops if it fails. Otherwise the region is centred on its bounding box, its outer ring is made
 * counter-clockwise and the optional placement is applied, in that order. A trapezium skips the
 * centring. The shape functions here check that each required dimension is present before reading
 * it, and they wind holes clockwise, against the outer ring.
 */
#include "profiles/parametric.hpp"

#include "profiles/curves_2d.hpp"
#include "profiles/number_text.hpp"
#include "profiles/outline.hpp"
#include "profiles/steel_shapes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessik::geometry::profiles::parametric {

namespace {

using number_text::plain;

// Gives an unexpected value rather than a Result, so it converts to the error side of whatever
// Result the caller returns.
std::unexpected<Error> missing(const char* message) {
    return std::unexpected(Error::geometry(message));
}

// The outer ring of a full circle, counter-clockwise from (r, 0), no closing point.
std::vector<Vec2d> circle_ring(double r, std::size_t n) {
    std::vector<Vec2d> ring;
    ring.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, stops the ring one step short of the full turn, so the first
        // point is not repeated.
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return ring;
}

} // namespace

// A parametric circle has as many points as a full conic sampled from a curve, so both kinds
// of round profile meet the same tessellation.
std::size_t circle_points(TessellationQuality quality) {
    return curves_2d::full_conic_point_count(quality);
}

Result<Profile2D> rectangle(const RectangleParams& p) {
    if (!p.x_dim) return missing("Rectangle missing XDim");
    if (!p.y_dim) return missing("Rectangle missing YDim");
    const double hx = *p.x_dim / 2, hy = *p.y_dim / 2;
    return Profile2D{{{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}}, {}};
}

Result<Profile2D> rounded_rectangle(const RoundedRectangleParams& p, TessellationQuality quality) {
    if (!p.x_dim) return missing("RoundedRectangle missing XDim");
    if (!p.y_dim) return missing("RoundedRectangle missing YDim");
    if (!p.rounding_radius) return missing("RoundedRectangle missing RoundingRadius");
    const double hx = *p.x_dim / 2, hy = *p.y_dim / 2;
    // The radius is held between zero and the smaller half size, beyond which the corner arcs
    // would overlap. A 4 by 2 rectangle asking for radius 5 gets hx = 2, hy = 1 and r = 1, which
    // turns the short sides into half circles.
    const double r = std::min(hy, std::min(hx, std::max(*p.rounding_radius, 0.0)));
    // A radius this small would give arcs whose points fall together, so the four-point rectangle
    // is used.
    if (!(r >= 1e-9)) return rectangle({p.x_dim, p.y_dim});
    return Profile2D{outline::rounded_rectangle_outline(hx, hy, r, true, quality), {}};
}

Result<Profile2D> rectangle_hollow(const RectangleHollowParams& p, TessellationQuality quality) {
    if (!p.x_dim) return missing("RectangleHollow missing XDim");
    if (!p.y_dim) return missing("RectangleHollow missing YDim");
    if (!p.wall_thickness) return missing("RectangleHollow missing WallThickness");
    const double hx = *p.x_dim / 2, hy = *p.y_dim / 2, t = *p.wall_thickness;
    // Written as "not below" so that a NaN dimension is refused rather than passed through.
    if (!(t < hx) || !(t < hy)) {
        return std::unexpected(Error::geometry(
            fmt::format("RectangleHollow WallThickness {} exceeds half dimensions ({}, {})",
                        plain(t), plain(hx), plain(hy))));
    }
    const double ix = hx - t, iy = hy - t;
    // A fillet radius that is absent, zero, negative or NaN becomes 0, which the outline builder
    // draws as a sharp corner.
    const auto positive = [](const Length& v) { return v && *v > 0 ? *v : 0.0; };
    // The inner radius is limited by the opening and the outer one by the full section, each on
    // its own. For 100 by 60 with a wall of 5, ix = 45 and iy = 25, so an inner radius of 30 is
    // cut to 25 while an outer radius of 30 stays.
    const double inner_r = std::min(positive(p.inner_fillet_radius), std::min(ix, iy));
    const double outer_r = std::min(positive(p.outer_fillet_radius), std::min(hx, hy));
    Profile2D region{outline::rounded_rectangle_outline(hx, hy, outer_r, true, quality), {}};
    region.add_hole(outline::rounded_rectangle_outline(ix, iy, inner_r, false, quality));
    return region;
}

Result<Profile2D> circle(const CircleParams& p, TessellationQuality quality) {
    if (!p.radius) return missing("Circle missing Radius");
    return Profile2D{circle_ring(*p.radius, circle_points(quality)), {}};
}

Result<Profile2D> circle_hollow(const CircleHollowParams& p, TessellationQuality quality) {
    if (!p.radius) return missing("CircleHollow missing Radius");
    if (!p.wall_thickness) return missing("CircleHollow missing WallThickness");
    const double r = *p.radius, t = *p.wall_thickness;
    // Keeps the hole's radius r - t above zero. A NaN in either value fails the comparison and is
    // refused as well.
    if (!(t < r)) {
        return std::unexpected(Error::geometry(
            fmt::format("CircleHollow WallThickness {} exceeds Radius {}", plain(t), plain(r))));
    }
    const std::size_t n = circle_points(quality);
    Profile2D region{circle_ring(r, n), {}};
    // Using the same n for both rings puts inner and outer points on the same rays from the
    // centre, so the wall is divided evenly. The reversal then gives the hole its clockwise
    // winding.
    std::vector<Vec2d> hole = circle_ring(r - t, n);
    std::reverse(hole.begin(), hole.end());
    region.add_hole(std::move(hole));
    return region;
}

Result<Profile2D> ellipse(const EllipseParams& p, TessellationQuality quality) {
    if (!p.semi_axis1) return missing("Ellipse missing SemiAxis1");
    if (!p.semi_axis2) return missing("Ellipse missing SemiAxis2");
    // Both axes have to be positive before the stretch: a zero would flatten the ring to a line,
    // and a single negative one would mirror it and reverse its winding.
    if (auto ok = steel_shapes::require_positive(*p.semi_axis1, "Ellipse SemiAxis1"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = steel_shapes::require_positive(*p.semi_axis2, "Ellipse SemiAxis2"); !ok)
        return std::unexpected(ok.error());
    // A unit circle stretched to the semi-axes: as many points as a circle of the larger one.
    std::vector<Vec2d> ring = circle_ring(1.0, circle_points(quality));
    for (Vec2d& q : ring) q = {*p.semi_axis1 * q.x, *p.semi_axis2 * q.y};
    return Profile2D{std::move(ring), {}};
}

Result<Profile2D> trapezium(const TrapeziumParams& p) {
    if (!p.bottom_x_dim) return missing("Trapezium missing BottomXDim");
    if (!p.top_x_dim) return missing("Trapezium missing TopXDim");
    if (!p.y_dim) return missing("Trapezium missing YDim");
    if (!p.top_x_offset) return missing("Trapezium missing TopXOffset");
    // The three sizes must be positive, but the offset below need only be finite, since a negative
    // one simply leans the top edge to the left.
    for (const auto& [value, label] :
         {std::pair{*p.bottom_x_dim, "Trapezium BottomXDim"},
          std::pair{*p.top_x_dim, "Trapezium TopXDim"}, std::pair{*p.y_dim, "Trapezium YDim"}}) {
        if (auto ok = steel_shapes::require_positive(value, label); !ok)
            return std::unexpected(ok.error());
    }
    if (!std::isfinite(*p.top_x_offset)) {
        return std::unexpected(Error::geometry(
            fmt::format("Trapezium TopXOffset must be finite, got {}", plain(*p.top_x_offset))));
    }
    const double left = -*p.bottom_x_dim / 2, hy = *p.y_dim / 2;
    // The offset runs from the bottom-left corner to the top-left one. With bottom 10, top 6 and
    // offset 2, left is -5 and the top edge goes from -3 to 3, a symmetric shape. With offset 8 it
    // goes from 3 to 9 and overhangs on the right.
    const double top_left = left + *p.top_x_offset;
    return Profile2D{{{left, -hy}, {-left, -hy}, {top_left + *p.top_x_dim, hy}, {top_left, hy}},
                     {}};
}

namespace {

// The winding is tested before the placement, while the region is still in its own coordinates.
// Holes are moved by the placement but not turned round here, so their builders must already have
// wound them.
void orient_and_place(Profile2D& region, const std::optional<Placement2D>& position) {
    if (region.outer.size() > 2 && profile::shoelace2(region.outer) < 0)
        std::reverse(region.outer.begin(), region.outer.end());
    if (position) place(region, *position);
}

} // namespace

// Centres on the middle of the bounding box, not on the centre of area. An L shape spanning 0 to
// 100 and 0 to 60 is moved by (-50, -30) wherever its material lies. This has to precede the
// placement, whose translation it would otherwise cancel.
void finish(Profile2D& region, const std::optional<Placement2D>& position) {
    if (!region.outer.empty()) {
        const profile::RingBox b = profile::ring_box(region.outer);
        // An axis whose every coordinate is NaN contributes no shift.
        const double cx = b.xmin <= b.xmax ? (b.xmin + b.xmax) / 2 : 0.0;
        const double cy = b.ymin <= b.ymax ? (b.ymin + b.ymax) / 2 : 0.0;
        if (cx != 0.0 || cy != 0.0) {
            const Vec2d c{cx, cy};
            for (Vec2d& q : region.outer) q = q - c;
            // Holes take the shift computed from the outer ring. Centring each on its own box
            // would change the wall thickness around an off-centre hole.
            for (auto& hole : region.holes)
                for (Vec2d& q : hole) q = q - c;
        }
    }
    orient_and_place(region, position);
}

void place(Profile2D& region, const Placement2D& m) {
    // Skips the work for a placement that changes nothing. For a rotation the first column settles
    // the matter: m00 = 1 with m10 = 0 means no turn.
    if (std::abs(m.m03) < 1e-10 && std::abs(m.m13) < 1e-10 && std::abs(m.m00 - 1) < 1e-10 &&
        std::abs(m.m10) < 1e-10)
        return;
    const auto move = [&m](Vec2d& q) {
        // Both new coordinates are worked out from the old q before it is overwritten; assigning x
        // first would spoil y. A quarter turn (m00 = 0, m01 = -1, m10 = 1, m11 = 0) with
        // translation (5, 0) takes (2, 1) to (4, 2).
        q = {m.m00 * q.x + m.m01 * q.y + m.m03, m.m10 * q.x + m.m11 * q.y + m.m13};
    };
    for (Vec2d& q : region.outer) move(q);
    for (auto& hole : region.holes)
        for (Vec2d& q : hole) move(q);
}

// The last branch of the type chain takes whatever the others did not name, so a new kind of
// parameters needs its own branch, or it would be handed to trapezium. The region is changed in
// place after the visit, and the shape functions called from here never see the placement.
Result<Profile2D> build(const ParametricProfile& params, TessellationQuality quality,
                        const std::optional<Placement2D>& position) {
    namespace steel = steel_shapes;
    Result<Profile2D> region = std::visit(
        [quality](const auto& p) -> Result<Profile2D> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, RectangleParams>)
                return rectangle(p);
            else if constexpr (std::is_same_v<P, RoundedRectangleParams>)
                return rounded_rectangle(p, quality);
            else if constexpr (std::is_same_v<P, RectangleHollowParams>)
                return rectangle_hollow(p, quality);
            else if constexpr (std::is_same_v<P, CircleParams>)
                return circle(p, quality);
            else if constexpr (std::is_same_v<P, CircleHollowParams>)
                return circle_hollow(p, quality);
            else if constexpr (std::is_same_v<P, IShapeParams>)
                return steel::i_shape(p, quality);
            else if constexpr (std::is_same_v<P, AsymmetricIShapeParams>)
                return steel::asymmetric_i_shape(p);
            else if constexpr (std::is_same_v<P, LShapeParams>)
                return steel::l_shape(p, quality);
            else if constexpr (std::is_same_v<P, UShapeParams>)
                return steel::u_shape(p, quality);
            else if constexpr (std::is_same_v<P, TShapeParams>)
                return steel::t_shape(p, quality);
            else if constexpr (std::is_same_v<P, CShapeParams>)
                return steel::c_shape(p);
            else if constexpr (std::is_same_v<P, ZShapeParams>)
                return steel::z_shape(p);
            else if constexpr (std::is_same_v<P, EllipseParams>)
                return ellipse(p, quality);
            else
                return trapezium(p);
        },
        params);
    // A failed Result holds no region, so it must be returned before the dereferences below.
    if (!region) return region;
    // A trapezium keeps its origin at the middle of the bottom edge's width. With bottom 10, top 6
    // and offset 8 it spans -5 to 9, and centring would shift it by -2, losing the position the
    // offset is measured from.
    if (std::holds_alternative<TrapeziumParams>(params))
        orient_and_place(*region, position);
    else
        finish(*region, position);
    return region;
}

} // namespace tessik::geometry::profiles::parametric
