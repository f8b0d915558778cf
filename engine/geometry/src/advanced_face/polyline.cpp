/*
 * Turns a single curve record into a list of points by testing its exact type and handing it to
 * the matching sampler. Control enters sample_curve_polyline_guarded, and a trimmed curve whose
 * basis is drawn whole comes back into it one level deeper with the same visited set. Results have
 * three states that callers must keep apart: no value for data that cannot be read, an empty list
 * for nothing to draw, and otherwise the points in drawing order.
 */
#include "advanced_face/polyline.hpp"

#include "advanced_face/conics.hpp"
#include "advanced_face/curves.hpp"
#include "record_values.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::geometry::advanced_face::polyline {

namespace {

using core::AttributeValue;
using core::IfcType;
using Points = std::vector<Vec3d>;
using Sampled = std::optional<Points>;
using detail::is_bspline_curve;
using detail::is_type;

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A missing or non-numeric attribute reads as 0, which sample_conic then turns into an empty list.
// The sign is not tested here.
double positive_at(const core::DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    const std::optional<double> d = v ? v->as_float() : std::nullopt;
    return d.value_or(0.0);
}

// Gives two points, the line's point and that point moved by the vector. The direction is
// normalised first: (0, 3, 4) with magnitude 10 has length 5, so the second point lies (0, 6, 8)
// away.
Sampled sample_line(const core::DecodedEntity& line, core::EntityDecoder& decoder) {
    const auto pnt = decoder.point3_at(line, 0);
    if (!pnt || !*pnt) return std::nullopt;
    const auto dir = curves::resolve_present(line.get(1), decoder);
    if (!dir || !*dir || !is_type(**dir, IfcType::IfcVector)) return std::nullopt;
    const core::DecodedEntity& vector = **dir;
    const auto orientation = decoder.direction3_at(vector, 0);
    if (!orientation || !*orientation) return std::nullopt;
    const AttributeValue* m = vector.get(1);
    const double magnitude = (m ? m->as_float() : std::nullopt).value_or(1.0);
    const Vec3d d = detail::to_vec(**orientation);
    const double len = length(d);
    // Written as a negation so that a NaN length is refused along with a zero one, before the
    // division below.
    if (!(len > 1e-12)) return std::nullopt;
    const Vec3d p = detail::to_vec(**pnt);
    return Points{p, p + d * (magnitude / len)};
}

// The whole closed conic: n + 1 points, the last repeating the first up to rounding.
Sampled sample_conic(const core::DecodedEntity& conic, double a, double b,
                     core::EntityDecoder& decoder, tessellation::TessellationQuality quality) {
    // The negated tests also catch NaN. They come before the placement is read, so a conic without
    // size is empty even when its placement is broken.
    if (!(a > 0) || !(b > 0)) return Points{};
    const auto position = curves::resolve_present(conic.get(0), decoder);
    if (!position) return std::nullopt;
    if (!*position) return Points{};
    const auto frame = conics::read_axis2_placement_frame(**position, decoder);
    if (!frame) return std::nullopt;
    // Completes a right-handed frame, so the points run counter-clockwise seen from the tip of z.
    const Vec3d y = cross(frame->z, frame->x);
    const std::size_t n = tessellation::scale_segments(24, 8, 96, quality);
    Points out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = TWO_PI * static_cast<double>(i) / static_cast<double>(n);
        out.push_back(frame->origin + frame->x * (a * std::cos(t)) + y * (b * std::sin(t)));
    }
    return out;
}

// The point of the first reference of a trimming select: absent when there is none, an error
// (the whole curve gives none) when that reference does not read.
std::optional<std::optional<Vec3d>> trimming_point(const core::DecodedEntity& trimmed,
                                                   std::size_t i, core::EntityDecoder& decoder) {
    const auto* list = detail::list_at(trimmed, i);
    // The outer optional carries the error and the inner one the absence, so a plain nullopt here
    // would turn a missing trim into a failure.
    if (!list) return std::optional<Vec3d>{};
    for (const AttributeValue& item : *list) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (!ref) continue;
        auto p = decoder.point3(ref->id);
        if (!p) return std::nullopt;
        return std::optional<Vec3d>{detail::to_vec(*p)};
    }
    return std::optional<Vec3d>{};
}

Sampled sample_trimmed(const core::DecodedEntity& trimmed, core::EntityDecoder& decoder,
                       tessellation::TessellationQuality quality, std::uint32_t depth,
                       std::unordered_set<std::uint32_t>& visited) {
    const auto basis = curves::resolve_present(trimmed.get(0), decoder);
    if (!basis) return std::nullopt;
    if (!*basis) return Points{};
    const bool sense = trimmed.get_bool(3) != core::schema_gen::BOOL_FALSE;
    // Both trims are read before the basis type is looked at, so an unreadable trimming point
    // fails the curve even where the trims would go unused.
    const auto t1 = trimming_point(trimmed, 1, decoder);
    const auto t2 = trimming_point(trimmed, 2, decoder);
    if (!t1 || !t2) return std::nullopt;
    const core::DecodedEntity& curve = **basis;
    if (is_type(curve, IfcType::IfcLine) && *t1 && *t2) {
        // The two trimming points are the whole result; the line's own point and vector are not
        // read.
        return sense ? Points{**t1, **t2} : Points{**t2, **t1};
    }
    if (is_type(curve, IfcType::IfcCircle) && *t1 && *t2) {
        auto arc = conics::sample_circle_edge_curve(curve, **t1, **t2, sense, decoder, quality);
        if (!arc) return std::nullopt;
        // Makes the list end exactly on the given trimming point, not on a computed one.
        arc->push_back(**t2);
        return arc;
    }
    // The first point is enough here: the parameter range bounds the piece, and the second point
    // is appended when there is one.
    if (is_bspline_curve(curve) && *t1) {
        auto piece = curves::sample_bspline_edge_curve_range(
            curve, **t1, sense, curves::trim_parameter_range(trimmed), decoder, quality);
        if (!piece) return std::nullopt;
        if (*t2) piece->push_back(**t2);
        return piece;
    }
    // Ellipse bases and trims without points are drawn whole.
    return sample_curve_polyline_guarded(curve, decoder, quality, depth + 1, visited);
}

} // namespace

// One bad member rejects the whole list, so no point is dropped silently. An empty list gives an
// empty result, not a failure.
std::optional<std::vector<Vec3d>> polyline_points(const core::AttributeValue::List& points,
                                                  core::EntityDecoder& decoder) {
    Points out;
    out.reserve(points.size());
    for (const AttributeValue& item : points) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (!ref) return std::nullopt;
        auto p = decoder.point3(ref->id);
        if (!p) return std::nullopt;
        out.push_back(detail::to_vec(*p));
    }
    return out;
}

std::optional<std::vector<Vec3d>>
try_sample_curve_polyline(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                          tessellation::TessellationQuality quality) {
    std::unordered_set<std::uint32_t> visited;
    return sample_curve_polyline_guarded(curve, decoder, quality, 0, visited);
}

std::optional<std::vector<Vec3d>>
sample_curve_polyline_guarded(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                              tessellation::TessellationQuality quality, std::uint32_t depth,
                              std::unordered_set<std::uint32_t>& visited) {
    // The depth test runs first, so a curve refused for depth is not recorded. Depth 31 still
    // passes and 32 gives an empty list. Ids are not removed on return, so a caller that shares
    // one set between calls gets an empty list for a curve it has sampled before.
    if (depth > MAX_CURVE_DEPTH || !visited.insert(curve.id).second) return Points{};
    if (is_type(curve, IfcType::IfcLine)) return sample_line(curve, decoder);
    if (is_type(curve, IfcType::IfcCircle)) {
        const double r = positive_at(curve, 1);
        return sample_conic(curve, r, r, decoder, quality);
    }
    if (is_type(curve, IfcType::IfcEllipse)) {
        return sample_conic(curve, positive_at(curve, 1), positive_at(curve, 2), decoder, quality);
    }
    if (is_type(curve, IfcType::IfcPolyline)) {
        const auto* points = detail::list_at(curve, 0);
        if (!points) return Points{};
        return polyline_points(*points, decoder);
    }
    if (is_type(curve, IfcType::IfcTrimmedCurve)) {
        return sample_trimmed(curve, decoder, quality, depth, visited);
    }
    if (is_bspline_curve(curve))
        return curves::sample_bspline_curve_polyline(curve, decoder, quality);
    // Composite and offset curves, and the like, have nothing to draw here.
    return Points{};
}

} // namespace tessik::geometry::advanced_face::polyline
