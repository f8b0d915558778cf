// Linear placements: a point at a distance along a basis curve (an alignment's gradient curve
// through the alignment evaluation, any other curve as a sampled polyline walked by arc
// length), offset in the curve's frame and optionally turned.
#include "placement/linear.hpp"

#include "alignment/alignment.hpp"
#include "alignment/arc_length.hpp"
#include "axis_projection.hpp"
#include "placement/sampled.hpp"
#include "tessik/geometry/profile.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::placement {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

// Vectors no longer than this have no usable direction; polyline edges shorter than this are
// skipped.
constexpr double TINY = 1e-12;

// Shared by three cases: no relative placement position in the release, the attribute unset, and a
// basis curve that yields no sample.
constexpr std::string_view NO_POSITION = "a resolvable CartesianPosition or RelativePlacement";

// Attribute positions in one schema release; none means the reader has no such attribute to look
// up.
struct LinearPositions {
    std::optional<std::size_t> cartesian_position;
    std::optional<std::size_t> relative_placement;
};

// The two named releases offer only a Cartesian position, at different indices. Everything else,
// an unknown release included, has both attributes.
LinearPositions linear_positions(std::optional<core::SchemaVersion> version) {
    if (version && *version == core::SchemaVersion::Ifc4x1) return {3, std::nullopt};
    if (version && *version == core::SchemaVersion::Ifc4x2) return {4, std::nullopt};
    return {2, 1};
}

double norm(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vec3 scaled(const Vec3& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

// The fallback is returned unscaled, so callers pass a unit vector. The comparison is also false
// for a NaN length, which therefore ends in the fallback too.
Vec3 unit_or(const Vec3& v, const Vec3& fallback) {
    const double len = norm(v);
    return len > TINY ? scaled(v, 1.0 / len) : fallback;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The distance is first mapped to a horizontal station, because that is what the alignment is
// evaluated by. Clamping holds distances before the start or past the end at the curve's ends
// instead of extrapolating. A curve that does not parse into an alignment gives an empty optional.
PlacementResult<std::optional<linear::BasisSample>>
sample_alignment(const DecodedEntity& curve, EntityDecoder& decoder, double distance) {
    auto parsed =
        sampled(AlignmentCurve::parse_with_policy(curve, decoder, AlignmentPolicy::Lenient));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!*parsed) return std::optional<linear::BasisSample>{};
    const AlignmentCurve& alignment = **parsed;
    const ArcLengthMap map = ArcLengthMap::build(alignment);
    const double station =
        std::clamp(map.horizontal_station(distance), 0.0, alignment.horizontal_end());
    const AlignmentFrame frame = alignment.evaluate(station);
    return std::optional<linear::BasisSample>{
        linear::BasisSample{{frame.point.x, frame.point.y, frame.point.z},
                            {frame.tangent.x, frame.tangent.y, frame.tangent.z}}};
}

// The sampled polyline walked by arc length, zero-length edges skipped.
linear::BasisSample walk_polyline(const std::vector<Vec3d>& points, double d) {
    auto v = [](const Vec3d& p) { return Vec3{p.x, p.y, p.z}; };
    auto minus = [](const Vec3d& a, const Vec3d& b) {
        return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
    };
    linear::BasisSample out;
    bool found = false;
    // Zero and negative distances stay at the first point; the curve is not extended backwards.
    if (d <= 0.0) {
        out = {v(points[0]), minus(points[1], points[0])};
        found = true;
    } else {
        double before = 0.0;
        for (std::size_t i = 1; i < points.size() && !found; ++i) {
            const Vec3 edge = minus(points[i], points[i - 1]);
            const double len = norm(edge);
            if (len < TINY) continue;
            if (before + len >= d) {
                // Skipped edges add nothing to `before`, and the clamp keeps rounding from placing
                // the point outside the edge.
                const double u = std::clamp((d - before) / len, 0.0, 1.0);
                const Vec3 start = v(points[i - 1]);
                out = {{start[0] + u * edge[0], start[1] + u * edge[1], start[2] + u * edge[2]},
                       scaled(edge, 1.0 / len)};
                found = true;
            }
            before += len;
        }
    }
    // The distance exceeds the total length, so the result is held at the last point with the
    // direction of the final pair.
    if (!found) {
        const std::size_t n = points.size();
        out = {v(points[n - 1]), minus(points[n - 1], points[n - 2])};
    }
    // The two end cases store a raw edge vector, so the tangent is normalised here for all paths;
    // a pair too close together gives +X.
    out.tangent = unit_or(out.tangent, {1.0, 0.0, 0.0});
    return out;
}

} // namespace

// Returns 0 for an offset that is unset or beyond the record's attributes, and nullopt for one
// that is present but not a finite number, so the caller can refuse the latter.
std::optional<double> linear::optional_offset(const DecodedEntity& expression,
                                              std::size_t position) {
    const AttributeValue* v = expression.get(position);
    if (position >= expression.attribute_count() || v == nullptr || v->is<AttributeValue::Null>() ||
        v->is<AttributeValue::Derived>())
        return 0.0;
    const std::optional<double> value = read_number(*v);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// An unset direction is a valid empty result, whereas one that is present but has no length is a
// failure. The negated test also catches a NaN length.
PlacementResult<std::optional<Vec3>> linear::read_linear_direction(const DecodedEntity& placement,
                                                                   std::size_t position,
                                                                   EntityDecoder& decoder) {
    auto read = decoder.direction3_at(placement, position);
    if (!read) return core_failure(std::move(read.error()));
    if (!*read) return std::optional<Vec3>{};
    const Vec3 d{(**read)[0], (**read)[1], (**read)[2]};
    const double len = norm(d);
    if (!(len > TINY))
        return std::unexpected(missing(decoder, placement.id, "a non-zero linear direction"));
    return std::optional<Vec3>{scaled(d, 1.0 / len)};
}

// Gradient curves go through the alignment evaluation; other curves are sampled and measured along
// the resulting chords, so a distance on a curved basis is only as exact as the sampling.
PlacementResult<std::optional<linear::BasisSample>>
linear::sample_basis(const DecodedEntity& curve, EntityDecoder& decoder, double distance) {
    if (curve.ifc_type == IfcType(IfcType::IfcGradientCurve))
        return sample_alignment(curve, decoder, distance);
    ProfileProcessor processor;
    processor.reset(tessellation::TessellationQuality::Medium);
    auto points = sampled(processor.get_curve_points_with_depth(curve, decoder, 0));
    if (!points) return std::unexpected(std::move(points.error()));
    if (!*points || (*points)->size() < 2) return std::optional<BasisSample>{};
    return std::optional<BasisSample>{walk_polyline(**points, distance)};
}

// A Cartesian position, when present, wins outright and the basis curve is never evaluated.
// Otherwise the frame is derived from the linear placement: distance and offsets are read, the
// curve is sampled, a frame is built on its tangent, and the axes are optionally turned.
PlacementResult<Matrix> linear::local_frame(const DecodedEntity& placement,
                                            EntityDecoder& decoder) {
    const LinearPositions positions = linear_positions(decoder.schema_version());
    if (positions.cartesian_position) {
        auto cartesian = decoder.resolve_optional(placement, *positions.cartesian_position);
        if (!cartesian) return core_failure(std::move(cartesian.error()));
        if (*cartesian) {
            auto axes = Axis2Placement::read_3d(**cartesian, decoder);
            if (!axes) return std::unexpected(std::move(axes.error()));
            return axes->matrix();
        }
    }
    if (!positions.relative_placement)
        return std::unexpected(missing(decoder, placement.id, NO_POSITION));
    auto relative = decoder.resolve_optional(placement, *positions.relative_placement);
    if (!relative) return core_failure(std::move(relative.error()));
    if (!*relative) return std::unexpected(missing(decoder, placement.id, NO_POSITION));
    const DecodedEntity& linear_axes = **relative;
    if (linear_axes.ifc_type != IfcType(IfcType::IfcAxis2PlacementLinear))
        return std::unexpected(unsupported(decoder, linear_axes.id, linear_axes.ifc_type));

    auto location = decoder.resolve_optional(linear_axes, 0);
    if (!location) return core_failure(std::move(location.error()));
    if (!*location) return std::unexpected(missing(decoder, linear_axes.id, "Location"));
    const DecodedEntity& expression = **location;
    if (expression.ifc_type != IfcType(IfcType::IfcPointByDistanceExpression))
        return std::unexpected(unsupported(decoder, expression.id, expression.ifc_type));

    const AttributeValue* along = expression.get(0);
    const std::optional<double> distance =
        expression.attribute_count() >= 1 && along ? read_number(*along) : std::nullopt;
    // The distance has no default, unlike the offsets below. Checking that it is finite here means
    // the curve walk never compares against NaN.
    if (!distance || !std::isfinite(*distance))
        return std::unexpected(missing(decoder, expression.id, "a readable DistanceAlong"));
    const std::optional<double> lateral = optional_offset(expression, 1);
    if (!lateral)
        return std::unexpected(missing(decoder, expression.id, "a readable OffsetLateral"));
    const std::optional<double> vertical = optional_offset(expression, 2);
    if (!vertical)
        return std::unexpected(missing(decoder, expression.id, "a readable OffsetVertical"));
    const std::optional<double> longitudinal = optional_offset(expression, 3);
    if (!longitudinal)
        return std::unexpected(missing(decoder, expression.id, "a readable OffsetLongitudinal"));

    auto basis = decoder.resolve_optional(expression, 4);
    if (!basis) return core_failure(std::move(basis.error()));
    if (!*basis) return std::unexpected(missing(decoder, expression.id, "BasisCurve"));
    auto sample = sample_basis(**basis, decoder, *distance);
    if (!sample) return std::unexpected(std::move(sample.error()));
    if (!*sample) return std::unexpected(missing(decoder, placement.id, NO_POSITION));
    const BasisSample& at = **sample;

    // Frame of the curve: t along it, l horizontal to the left, up = t x l. The tangent (0.8, 0,
    // 0.6) gives l = (0, 1, 0) and up = (-0.6, 0, 0.8), so up leans with the slope.
    Vec3 t{1.0, 0.0, 0.0};
    Vec3 l{0.0, 1.0, 0.0};
    Vec3 up{0.0, 0.0, 1.0};
    // A vertical tangent has no horizontal left, so the world axes set above stay in place as the
    // curve frame.
    if (std::hypot(at.tangent[0], at.tangent[1]) > 1e-9) {
        t = scaled(at.tangent, 1.0 / norm(at.tangent));
        l = unit_or({-t[1], t[0], 0.0}, l);
        up = unit_or(cross(t, l), up);
    }

    auto axis = read_linear_direction(linear_axes, 1, decoder);
    if (!axis) return std::unexpected(std::move(axis.error()));
    auto ref = read_linear_direction(linear_axes, 2, decoder);
    if (!ref) return std::unexpected(std::move(ref.error()));
    std::array<Vec3, 3> axes{t, l, up};
    // With neither direction given the curve frame is used as it is. One alone is enough to turn
    // it, and a combination that yields no axes fails the placement.
    if (*axis || *ref) {
        const auto turned = axis_projection::linear_placement_axes({t, l, up}, *axis, *ref);
        if (!turned)
            return std::unexpected(missing(decoder, linear_axes.id, "a usable linear orientation"));
        axes = *turned;
    }

    Matrix m;
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = axes[0][r];
        m.at(r, 1) = axes[1][r];
        m.at(r, 2) = axes[2][r];
        // The offsets are measured along the untouched curve frame, not along the turned axes, so
        // Axis and RefDirection rotate the product without moving its origin. For point (3,2,0)
        // with t = (0,1,0), l = (-1,0,0) and up = (0,0,1), longitudinal 0.5, lateral 1 and
        // vertical 2 give the origin (2, 2.5, 2).
        m.at(r, 3) = at.point[r] + *longitudinal * t[r] + *lateral * l[r] + *vertical * up[r];
    }
    return m;
}

} // namespace tessik::geometry::placement
