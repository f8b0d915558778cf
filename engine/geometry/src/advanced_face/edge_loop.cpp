/*
 * Walks an edge loop edge by edge, samples each edge's curve between its vertices and joins the
 * pieces into one ring. The oriented edge's orientation picks the start vertex, and comparing it
 * with the edge's own sense tells whether the curve is followed in its own direction. Curve pieces
 * stop short of the far end, the edge step closes them with the exact vertex, and the loop step
 * drops that vertex because the next edge brings it. A curve with too little to draw becomes a
 * straight line, while an unreadable one refuses the edge and with it the loop.
 */
#include "advanced_face/edge_loop.hpp"

#include "advanced_face/bounds.hpp"
#include "advanced_face/conics.hpp"
#include "advanced_face/curves.hpp"
#include "advanced_face/polyline.hpp"
#include "bound_errors.hpp"
#include "record_values.hpp"

#include <algorithm>

namespace tessik::geometry::advanced_face::edge_loop {

namespace {

using core::AttributeValue;
using core::IfcType;
using detail::is_bspline_curve;
using detail::is_type;
using Quality = tessellation::TessellationQuality;

// What a curve sampler made of the edge's geometry.
struct Straight {};
using CurvePiece = std::variant<PointList, Straight, CurveRefused>;

// Turns a sampler's missing result into a refusal. A list that is present but empty passes through
// and is drawn straight later, so the two outcomes must stay distinct.
CurvePiece from_sampler(std::optional<PointList> points) {
    if (!points) return CurveRefused{};
    return std::move(*points);
}

CurvePiece conic_piece(const core::DecodedEntity& conic, Vec3d s, Vec3d e, bool forward,
                       core::EntityDecoder& decoder, Quality quality) {
    if (is_type(conic, IfcType::IfcCircle))
        return from_sampler(
            conics::sample_circle_edge_curve(conic, s, e, forward, decoder, quality));
    return from_sampler(conics::sample_ellipse_edge_curve(conic, s, e, forward, decoder, quality));
}

CurvePiece polyline_piece(const core::DecodedEntity& curve, Vec3d s, bool forward,
                          core::EntityDecoder& decoder) {
    // A record without a point list, or with fewer than two points, falls back to the straight
    // edge; points that fail to read refuse it.
    const auto* points = detail::list_at(curve, 0);
    if (!points) return Straight{};
    auto read = polyline::polyline_points(*points, decoder);
    if (!read) return CurveRefused{};
    auto oriented = orient_and_trim_edge_polyline(std::move(*read), s, forward);
    if (!oriented) return Straight{};
    return std::move(*oriented);
}

CurvePiece trimmed_piece(const core::DecodedEntity& trimmed, Vec3d s, Vec3d e, bool forward,
                         core::EntityDecoder& decoder, Quality quality) {
    const auto* basis_ref = detail::ref_at(trimmed, 0);
    if (!basis_ref) return Straight{};
    auto basis = decoder.decode_by_id(basis_ref->id);
    if (!basis) return CurveRefused{};
    const bool sense = trimmed.attribute_count() > 3 ? detail::sense_at(trimmed, 3) : true;
    // Two reversals cancel: a trimmed curve with sense false on an edge that runs against it
    // (forward false) gives true, so the basis is followed in its own direction.
    const bool along = sense == forward;
    // A trimmed conic edge runs between its vertices; the trims restate them.
    if (is_type(*basis, IfcType::IfcCircle) || is_type(*basis, IfcType::IfcEllipse))
        return conic_piece(*basis, s, e, along, decoder, quality);
    if (is_bspline_curve(*basis)) {
        // This sampler is given no end vertex, so the parameter range of the trims goes with the
        // start; the conic call above gets both vertices instead.
        return from_sampler(curves::sample_bspline_edge_curve_range(
            *basis, s, along, curves::trim_parameter_range(trimmed), decoder, quality));
    }
    return Straight{};
}

CurvePiece composite_piece(const core::DecodedEntity& composite, Vec3d s, bool forward,
                           core::EntityDecoder& decoder, Quality quality) {
    const auto* segments = detail::list_at(composite, 0);
    if (!segments) return Straight{};
    // Segments are joined in the composite's own direction, and the edge's direction is applied
    // once at the end. One unreadable segment refuses the whole curve, since skipping it would
    // bridge the gap with a straight line.
    PointList collected;
    for (const AttributeValue& item : *segments) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (!ref) return CurveRefused{};
        auto segment = decoder.decode_by_id(ref->id);
        if (!segment || segment->attribute_count() <= 1) return CurveRefused{};
        const bool same_sense = detail::sense_at(*segment, 1);
        const auto* parent_ref = detail::ref_at(*segment, 2);
        if (!parent_ref) return CurveRefused{};
        auto parent = decoder.decode_by_id(parent_ref->id);
        if (!parent) return CurveRefused{};
        auto points = polyline::try_sample_curve_polyline(*parent, decoder, quality);
        if (!points) return CurveRefused{};
        // An empty segment must be skipped here, because its first point is read below.
        if (points->empty()) continue;
        // Turning comes before the join test, which looks at the segment's first point. If the
        // collected points end at B and the parent runs C to B with sense false, it becomes B, C;
        // the repeated B is dropped and C is added.
        if (!same_sense && points->size() > 1) std::reverse(points->begin(), points->end());
        auto first = points->begin();
        // Segments meeting at a shared point keep it once.
        if (!collected.empty() && detail::dist2(collected.back(), *first) < 1e-12) ++first;
        collected.insert(collected.end(), first, points->end());
    }
    auto oriented = orient_and_trim_edge_polyline(std::move(collected), s, forward);
    if (!oriented) return Straight{};
    return std::move(*oriented);
}

CurvePiece sample_edge_geometry(const core::DecodedEntity& curve, Vec3d s, Vec3d e, bool forward,
                                core::EntityDecoder& decoder, Quality quality) {
    if (is_type(curve, IfcType::IfcCircle) || is_type(curve, IfcType::IfcEllipse))
        return conic_piece(curve, s, e, forward, decoder, quality);
    if (is_type(curve, IfcType::IfcPolyline)) return polyline_piece(curve, s, forward, decoder);
    if (is_type(curve, IfcType::IfcTrimmedCurve))
        return trimmed_piece(curve, s, e, forward, decoder, quality);
    if (is_type(curve, IfcType::IfcCompositeCurve))
        return composite_piece(curve, s, forward, decoder, quality);
    if (is_bspline_curve(curve)) {
        return from_sampler(curves::sample_bspline_edge_curve_range(curve, s, forward, std::nullopt,
                                                                    decoder, quality));
    }
    // Lines and every curve without a sampler are drawn straight between the vertices.
    return Straight{};
}

// A missing reference, a failed decode and an unreadable point all give none, which the edge step
// reports as having no vertices.
std::optional<Vec3d> vertex_at(const core::DecodedEntity& edge, std::size_t i,
                               core::EntityDecoder& decoder) {
    const auto* ref = detail::ref_at(edge, i);
    if (!ref) return std::nullopt;
    auto vertex = decoder.decode_by_id(ref->id);
    if (!vertex) return std::nullopt;
    return curves::extract_vertex_coords(*vertex, decoder);
}

PointList straight(Vec3d s, Vec3d e) {
    // Coinciding vertices give a single point. That keeps the result non-empty, yet adds nothing
    // to a ring, since the loop step drops each edge's last point.
    if (detail::same_point(s, e)) return {s};
    return {s, e};
}

} // namespace

std::optional<PointList> orient_and_trim_edge_polyline(PointList points, std::optional<Vec3d> start,
                                                       bool forward) {
    // The last point is removed below, so a shorter list would leave nothing to start the edge
    // with.
    if (points.size() < 2) return std::nullopt;
    bool reverse = !forward;
    // The start point outranks the flag. For points A, B, C and a start at C, the front is farther
    // away than the back, so the list becomes C, B, A and is cut to C, B. On a closed curve both
    // distances are equal, and only the flag can tell the direction.
    if (start) {
        const double df = detail::dist2(points.front(), *start);
        const double dl = detail::dist2(points.back(), *start);
        // NaN distances compare false both ways and leave the list as it is.
        reverse = df > dl || (df == dl && !forward);
    }
    if (reverse) std::reverse(points.begin(), points.end());
    points.pop_back();
    return points;
}

EdgeSampling sample_edge_curve_points_or_refuse(const core::DecodedEntity& edge, bool orientation,
                                                core::EntityDecoder& decoder, Quality quality) {
    auto first = vertex_at(edge, 0, decoder);
    auto last = vertex_at(edge, 1, decoder);
    if (!first || !last) return NoVertices{};
    const Vec3d s = orientation ? *first : *last;
    const Vec3d e = orientation ? *last : *first;
    const bool same_sense = edge.attribute_count() >= 4 ? detail::sense_at(edge, 3) : true;
    // With orientation false and same sense true, the edge runs from last to first and against its
    // curve. With both false it still runs from last to first, but along the curve, because the
    // edge itself already opposes it.
    const bool forward = orientation == same_sense;

    const auto* geometry = detail::ref_at(edge, 2);
    // An edge that names no curve is drawn straight; one that names a curve which does not decode
    // is refused.
    if (!geometry) return straight(s, e);
    auto curve = decoder.decode_by_id(geometry->id);
    if (!curve) return CurveRefused{};
    CurvePiece piece = sample_edge_geometry(*curve, s, e, forward, decoder, quality);
    if (std::holds_alternative<CurveRefused>(piece)) return CurveRefused{};
    auto* points = std::get_if<PointList>(&piece);
    // Covers both the straight alternative and a sampler's empty list, and guards the access to
    // the last point that follows.
    if (!points || points->empty()) return straight(s, e);
    // The samplers stop short of the far end: the exact end vertex closes the edge.
    if (!detail::same_point(points->back(), e)) points->push_back(e);
    // The list lives inside the local variant and is reached through a pointer, so without the
    // explicit move it would be copied.
    return std::move(*points);
}

std::optional<PointList> extract_edge_loop_points(const core::DecodedEntity& loop,
                                                  core::EntityDecoder& decoder, Quality quality) {
    const auto* edges = detail::list_at(loop, 0);
    if (!edges) return std::nullopt;
    // Straight edges A-B, B-C and C-A give the ring A, B, C. A loop whose edge list is present but
    // empty gives an empty ring, not a failure.
    PointList ring;
    for (const AttributeValue& item : *edges) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        if (!ref) return std::nullopt;
        auto oriented = decoder.decode_by_id(ref->id);
        if (!oriented) return std::nullopt;
        // An oriented edge too short to hold an orientation counts as running along its edge
        // element.
        const bool orientation =
            oriented->attribute_count() >= 4 ? detail::sense_at(*oriented, 3) : true;
        const auto* element_ref = detail::ref_at(*oriented, 2);
        if (!element_ref) return std::nullopt;
        auto element = decoder.decode_by_id(element_ref->id);
        if (!element) return std::nullopt;
        EdgeSampling sampled =
            sample_edge_curve_points_or_refuse(*element, orientation, decoder, quality);
        auto* points = std::get_if<PointList>(&sampled);
        if (!points) return std::nullopt;
        // Each edge leaves its end to the next one's start.
        if (!points->empty()) ring.insert(ring.end(), points->begin(), points->end() - 1);
    }
    return ring;
}

Result<PointList> extract_edge_loop_points_for_bounds(const core::DecodedEntity& face,
                                                      core::EntityDecoder& decoder,
                                                      Quality quality) {
    const auto* list = detail::list_at(face, 0);
    // A face without a list of bounds gives no points rather than an error.
    if (!list) return PointList{};
    PointList out;
    for (const AttributeValue& element : *list) {
        auto resolved = bounds::resolve_bound_loop(face, element, decoder);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        const core::DecodedEntity& loop = resolved->loop;
        // Other kinds of loop contribute no points and do not refuse the face.
        if (!is_type(loop, IfcType::IfcEdgeLoop)) continue;
        auto ring = extract_edge_loop_points(loop, decoder, quality);
        if (!ring) return std::unexpected(detail::refuse_unresolved_loop(face, loop.id));
        // Rings are appended without a separator, so the result no longer tells where one boundary
        // ends and the next begins.
        out.insert(out.end(), ring->begin(), ring->end());
    }
    return out;
}

} // namespace tessik::geometry::advanced_face::edge_loop
