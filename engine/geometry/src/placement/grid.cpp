// Grid placements: the grid's axis curves are sampled, offset along their left normals and
// intersected in the grid's plane.
#include "placement/grid.hpp"

#include "placement/sampled.hpp"
#include "tessik/geometry/profile.hpp"

#include <cmath>

namespace tessik::geometry::placement {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

// Lower bound for three different quantities: the length of an axis chord, the cross product of
// two axis directions, and the length of the X direction. Below it the value counts as zero, which
// keeps the divisions further down from blowing up.
constexpr double SHORT = 1e-9;

constexpr std::string_view UNRESOLVED = "a resolvable grid intersection";

} // namespace

// An unset list and a malformed one must stay distinguishable: unset gives zeros and the crossing
// is computed unshifted, while a wrong type, a wrong length or a non-finite entry gives nullopt
// and makes the crossing unresolvable.
std::optional<Vec3> grid::grid_offsets(const DecodedEntity& intersection) {
    const AttributeValue* v = intersection.attribute_count() < 2 ? nullptr : intersection.get(1);
    if (v == nullptr || v->is<AttributeValue::Null>() || v->is<AttributeValue::Derived>())
        return Vec3{0.0, 0.0, 0.0};
    const auto* list = v->get_if<AttributeValue::List>();
    // Two entries leave the height at 0, so (1, 0.5) reads as (1, 0.5, 0). The upper bound also
    // keeps the index in the loop below inside the three slots of `out`.
    if (list == nullptr || list->size() < 2 || list->size() > 3) return std::nullopt;
    Vec3 out{0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (const AttributeValue& item : *list) {
        const std::optional<double> value = read_number(item);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        out[i++] = *value;
    }
    return out;
}

// The curve is reduced to the chord between its first and last sampled points; what lies between
// is ignored. Decoder and sampling errors are returned as failures, while an absent curve, fewer
// than two points or a closed curve (chord near zero) gives an empty optional that callers treat
// as "no crossing".
PlacementResult<std::optional<grid::AxisLine>> grid::grid_axis_line(const DecodedEntity& axis,
                                                                    EntityDecoder& decoder) {
    auto curve = decoder.resolve_optional(axis, 1);
    if (!curve) return core_failure(std::move(curve.error()));
    if (!*curve) return std::optional<AxisLine>{};
    ProfileProcessor processor;
    processor.reset(tessellation::TessellationQuality::Medium);
    auto points = sampled(processor.get_curve_points_with_depth(**curve, decoder, 0));
    if (!points) return std::unexpected(std::move(points.error()));
    if (!*points || (*points)->size() < 2) return std::optional<AxisLine>{};
    const Vec3d first = (*points)->front();
    const Vec3d last = (*points)->back();
    AxisLine line{{first.x, first.y}, {last.x - first.x, last.y - first.y}};
    if (std::hypot(line.direction[0], line.direction[1]) < SHORT) return std::optional<AxisLine>{};
    // Only an explicit FALSE reverses; unset or unknown keeps the direction. The point stays the
    // first sampled one, since the line is treated as infinite, but the reversal also flips the
    // left normal, so a positive offset then moves the axis to the other side.
    if (axis.attribute_count() >= 3 &&
        axis.get(2)->as_logical() == core::schema_gen::LOGICAL_FALSE) {
        line.direction[0] = -line.direction[0];
        line.direction[1] = -line.direction[1];
    }
    return std::optional<AxisLine>{line};
}

// Solves e + s * d1 = f + t * d2 for s, where e and f are the axis points after their offsets.
// Example: axis one from (0, 0) along (10, 0), axis two from (4, -5) along (0, 10), offsets (1,
// 0.5, 3). Then c = 100, e = (0, 1), f = (3.5, -5), s = 0.35, and the result is (3.5, 1, 3).
PlacementResult<std::optional<Vec3>>
grid::grid_intersection_point(const DecodedEntity& intersection, EntityDecoder& decoder) {
    if (intersection.attribute_count() == 0) return std::optional<Vec3>{};
    auto axes = decoder.resolve_ref_list(*intersection.get(0));
    if (!axes) return core_failure(std::move(axes.error()));
    if (axes->size() != 2) return std::optional<Vec3>{};
    for (const DecodedEntity& axis : *axes)
        if (axis.ifc_type != IfcType(IfcType::IfcGridAxis)) return std::optional<Vec3>{};
    std::array<AxisLine, 2> lines;
    for (std::size_t i = 0; i < 2; ++i) {
        auto line = grid_axis_line((*axes)[i], decoder);
        if (!line) return std::unexpected(std::move(line.error()));
        if (!*line) return std::optional<Vec3>{};
        lines[i] = **line;
    }
    const std::optional<Vec3> offsets = grid_offsets(intersection);
    if (!offsets) return std::optional<Vec3>{};
    const auto& d1 = lines[0].direction;
    const auto& d2 = lines[1].direction;
    // Cross product of the two directions: zero for parallel axes, and the divisor of `s` below,
    // so it has to be tested first. The directions are not normalised, so it grows with both chord
    // lengths.
    const double c = d1[0] * d2[1] - d1[1] * d2[0];
    if (std::fabs(c) < SHORT) return std::optional<Vec3>{};
    // Moves the point along the unit left normal (-dy, dx) / len. The direction is unchanged, so
    // `c` computed before the shift still holds for the offset lines.
    auto shifted = [](const AxisLine& line, double offset) {
        const double len = std::hypot(line.direction[0], line.direction[1]);
        double nx = 0.0;
        double ny = 0.0;
        if (!(len < SHORT)) {
            nx = -line.direction[1] / len;
            ny = line.direction[0] / len;
        }
        return std::array<double, 2>{line.point[0] + offset * nx, line.point[1] + offset * ny};
    };
    const auto e = shifted(lines[0], (*offsets)[0]);
    const auto f = shifted(lines[1], (*offsets)[1]);
    const double fx = f[0] - e[0];
    const double fy = f[1] - e[1];
    const double s = (fx * d2[1] - fy * d2[0]) / c;
    return std::optional<Vec3>{Vec3{e[0] + s * d1[0], e[1] + s * d1[1], (*offsets)[2]}};
}

// Builds a rigid frame with the crossing as origin. An unresolvable crossing, empty up to here,
// becomes a failure at this level because a placement cannot go without an origin.
PlacementResult<Matrix> grid::local_frame(const DecodedEntity& placement,
                                          const chain_walk::GridCtx& grid, EntityDecoder& decoder) {
    if (!grid.intersection)
        return std::unexpected(missing(decoder, placement.id, "PlacementLocation"));
    auto origin = grid_intersection_point(*grid.intersection, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    if (!*origin) return std::unexpected(missing(decoder, placement.id, UNRESOLVED));
    const Vec3 p = **origin;

    std::optional<std::array<double, 2>> v;
    // Schema releases that do not declare the attribute have no position here, and X then keeps
    // its default.
    if (grid.positions.placement_ref_direction) {
        auto target = decoder.resolve_optional(placement, *grid.positions.placement_ref_direction);
        if (!target) return core_failure(std::move(target.error()));
        if (*target) {
            const DecodedEntity& record = **target;
            if (record.ifc_type == IfcType(IfcType::IfcDirection)) {
                auto ratios = decoder.direction3(record.id);
                if (!ratios) return core_failure(std::move(ratios.error()));
                // The Z ratio is dropped because the frame only turns about the vertical.
                v = std::array<double, 2>{(*ratios)[0], (*ratios)[1]};
            } else if (record.ifc_type == IfcType(IfcType::IfcVirtualGridIntersection)) {
                auto q = grid_intersection_point(record, decoder);
                if (!q) return std::unexpected(std::move(q.error()));
                if (!*q) return std::unexpected(missing(decoder, record.id, UNRESOLVED));
                // The second crossing is a point, so the direction is its difference from the
                // origin: origin (3, 1) and second crossing (6, 5) give (3, 4), normalised below
                // to (0.6, 0.8).
                v = std::array<double, 2>{(**q)[0] - p[0], (**q)[1] - p[1]};
            } else {
                return std::unexpected(unsupported(decoder, record.id, record.ifc_type));
            }
            if (!std::isfinite((*v)[0]) || !std::isfinite((*v)[1]))
                return std::unexpected(
                    missing(decoder, record.id, "a finite PlacementRefDirection"));
        }
    }
    Vec3 x{1.0, 0.0, 0.0};
    if (v) {
        double len = std::hypot((*v)[0], (*v)[1]);
        std::array<double, 2> u = *v;
        // Finite components can still overflow `hypot`: (1.5e308, 1.5e308) gives infinity, and
        // dividing by that would yield a zero axis. Scaling by the larger component first gives
        // (1, 1) with length about 1.414.
        if (std::isinf(len)) {
            const double big = std::max(std::fabs(u[0]), std::fabs(u[1]));
            u = {u[0] / big, u[1] / big};
            len = std::hypot(u[0], u[1]);
        }
        // A direction too short to normalise, such as a second intersection that coincides with
        // the first, leaves X at (1, 0, 0) instead of failing.
        if (len >= SHORT) x = {u[0] / len, u[1] / len, 0.0};
    }
    // X turned a quarter left in the plane, which makes the frame right-handed with Z up: X (0.6,
    // 0.8, 0) gives Y (-0.8, 0.6, 0).
    const Vec3 y{-x[1], x[0], 0.0};
    Matrix m;
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = x[r];
        m.at(r, 1) = y[r];
        m.at(r, 2) = r == 2 ? 1.0 : 0.0;
        m.at(r, 3) = p[r];
    }
    return m;
}

} // namespace tessik::geometry::placement
