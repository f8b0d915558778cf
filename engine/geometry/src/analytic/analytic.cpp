/*
 * Breaks a curve into an ordered list of exact lines and arcs by recursion. `extract` is the gate:
 * it counts work, refuses cycles and hands the curve to `by_type`, and composites come back
 * through it for each parent curve. Two negative results are kept apart: an error ends the walk,
 * while an empty optional says the curve has no exact form and makes an enclosing composite empty
 * too. The counters belong to the `CurveWalk` object, so its bounds cover everything extracted
 * through it. The span function at the end starts a fresh walk and turns the pieces into parameter
 * lengths.
 */
#include "analytic.hpp"

#include "curve_source.hpp"
#include "trimmed_curve.hpp"

#include <cmath>
#include <numbers>
#include <string_view>

namespace tessik::geometry::analytic {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

constexpr double TWO_PI = 2.0 * std::numbers::pi;

std::unexpected<Error> fail(std::string_view message) {
    return std::unexpected(Error::geometry(message));
}

bool is(const DecodedEntity& e, IfcType::Variant v) {
    return e.ifc_type == IfcType(v);
}

const AttributeValue::List* list_at(const DecodedEntity& e, std::size_t index) {
    const AttributeValue* v = e.get(index);
    return v ? v->get_if<AttributeValue::List>() : nullptr;
}

// n points give n - 1 lines. The early return is needed because `size() - 1` would wrap round for
// an empty span.
std::vector<AnalyticCurveSegment> joined(std::span<const Vec3d> points) {
    std::vector<AnalyticCurveSegment> out;
    if (points.size() < 2) return out;
    out.reserve(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        out.push_back(AnalyticCurveSegment::line(points[i], points[i + 1]));
    return out;
}

double norm(Vec3d v) {
    return length(v);
}

} // namespace

AnalyticCurveSegment AnalyticCurveSegment::reversed() const {
    if (kind == Kind::Line) return line(end, start);
    // The normal stays the same and the sign of the sweep carries the direction: start 0.5 with
    // sweep 1.0 becomes start 1.5 with sweep -1.0.
    return arc(start, end, x_axis, radius, start_angle + sweep, -sweep);
}

Result<Segments> CurveWalk::extract(const DecodedEntity& curve, EntityDecoder& decoder) {
    ++work_;
    // The open curves are counted before this one is added, so the 128th is still accepted and the
    // 129th fails.
    if (work_ > WORK_BOUND || active_.size() > OPEN_CURVE_BOUND)
        return fail("analytic curve traversal exceeded work bound");
    // `active_` holds only the chain of curves now open. The same curve may appear twice side by
    // side; it is a cycle only when met inside itself.
    if (!active_.insert(curve.id).second) return fail("analytic curve reference cycle");
    auto segments = by_type(curve, decoder);
    // Erased before the result is examined, so the id leaves the set on failure as well.
    active_.erase(curve.id);
    if (!segments) return segments;
    if (*segments) {
        const std::uint64_t n = (*segments)->size();
        // Pieces are charged again at every level, as each enclosing composite copies them. A
        // polyline of four edges costs 1 + 4, and a composite around it another 1 + 4, 10 in
        // total. The sum stops at the maximum instead of wrapping to a small number.
        work_ = work_ > UINT64_MAX - n ? UINT64_MAX : work_ + n;
        if (work_ > WORK_BOUND) return fail("analytic curve output exceeded work bound");
    }
    return segments;
}

Result<Segments> CurveWalk::by_type(const DecodedEntity& curve, EntityDecoder& decoder) {
    switch (curve.ifc_type.variant()) {
    case IfcType::IfcCircle: {
        auto circle = curve_source::circle_basis(curve, decoder);
        if (!circle) return std::unexpected(std::move(circle.error()));
        return Segments(std::vector{AnalyticCurveSegment::arc(
            circle->centre, circle->normal, circle->x_axis, circle->radius, 0.0, TWO_PI)});
    }
    case IfcType::IfcCompositeCurve:
    case IfcType::IfcCompositeCurveOnSurface:
        return composite(curve, decoder);
    case IfcType::IfcIndexedPolyCurve:
        return indexed(curve, decoder);
    case IfcType::IfcLine: {
        // An IfcLine has no ends of its own, so the stretch from parameter 0 to 1 stands for it,
        // one direction vector long.
        auto line = helpers::line(curve, decoder, 0.0, 1.0);
        if (!line) return std::unexpected(std::move(line.error()));
        return Segments(std::vector{*line});
    }
    case IfcType::IfcPolyline:
        return polyline(curve, decoder);
    case IfcType::IfcTrimmedCurve:
        return trimmed(curve, decoder);
    default:
        break;
    }
    // An unsupported type isn't an error; the caller learns that there is no exact description.
    return Segments();
}

Result<Segments> CurveWalk::composite(const DecodedEntity& curve, EntityDecoder& decoder) {
    const auto* members = list_at(curve, 0);
    if (members == nullptr) return fail("CompositeCurve missing Segments");
    if (members->size() > WORK_BOUND) return fail("CompositeCurve exceeds work bound");
    std::vector<AnalyticCurveSegment> out;
    for (const AttributeValue& item : *members) {
        auto member = curve_source::resolve(&item, decoder);
        if (!member) return std::unexpected(std::move(member.error()));
        if (!is(*member, IfcType::IfcCompositeCurveSegment)) return Segments();
        const AttributeValue* sense = member->get(1);
        // Only Oppose reverses a member; every other outcome keeps the parent's direction.
        const bool same_sense =
            trimmed_curve::sense_from_enum(sense ? sense->as_enum() : std::nullopt) !=
            trimmed_curve::Sense::Oppose;
        auto parent = curve_source::resolve(member->get(2), decoder);
        if (!parent) return std::unexpected(std::move(parent.error()));
        // Going through `extract` rather than `by_type` puts the parent under the work bound and
        // the cycle check.
        auto pieces = extract(*parent, decoder);
        if (!pieces) return pieces;
        // One member without an exact form discards the pieces gathered so far, since a list with
        // a gap would misstate the curve.
        if (!*pieces) return Segments();
        if (same_sense) {
            out.insert(out.end(), (*pieces)->begin(), (*pieces)->end());
        } else {
            // Both the order and each piece must be turned round: A to B, B to C becomes C to B, B
            // to A.
            for (auto it = (*pieces)->rbegin(); it != (*pieces)->rend(); ++it)
                out.push_back(it->reversed());
        }
    }
    return Segments(std::move(out));
}

Result<Segments> CurveWalk::indexed(const DecodedEntity& curve, EntityDecoder& decoder) {
    auto list = curve_source::resolve(curve.get(0), decoder);
    if (!list) return std::unexpected(std::move(list.error()));
    const auto* rows = list_at(*list, 0);
    if (rows == nullptr) return fail("IndexedPolyCurve missing CoordList");
    // Checked before `reserve`, so an oversized list can't cause a large allocation.
    if (rows->size() > WORK_BOUND) return fail("IndexedPolyCurve exceeds work bound");
    std::vector<Vec3d> points;
    points.reserve(rows->size());
    for (const AttributeValue& row : *rows) {
        const auto* r = row.get_if<AttributeValue::List>();
        if (r == nullptr) return fail("invalid point list coordinate");
        auto p = curve_source::point_values(*r);
        if (!p) return std::unexpected(std::move(p.error()));
        points.push_back(*p);
    }
    const AttributeValue* segs = curve.get(1);
    // Without Segments the points are joined by straight lines in list order.
    if (segs == nullptr || segs->is<AttributeValue::Null>() || segs->is<AttributeValue::Derived>())
        return Segments(joined(points));
    const auto* entries = segs->get_if<AttributeValue::List>();
    if (entries == nullptr) return fail("invalid IndexedPolyCurve Segments");
    std::vector<AnalyticCurveSegment> out;
    std::vector<Vec3d> picked;
    for (const AttributeValue& entry : *entries) {
        // Entries are charged here as well as by their output, because an entry with fewer than
        // two line indices yields no piece and would otherwise cost nothing.
        if (++work_ > WORK_BOUND) return fail("IndexedPolyCurve exceeds work bound");
        const auto* typed = entry.get_if<AttributeValue::Typed>();
        if (typed == nullptr) return fail("invalid indexed segment");
        const auto* indices = typed->value->get_if<AttributeValue::List>();
        if (indices == nullptr) return fail("invalid indexed segment indices");
        picked.clear();
        for (const AttributeValue& index : *indices) {
            const std::optional<double> v = index.as_float();
            if (!v) return fail("invalid indexed vertex");
            // Indices count from 1 and may arrive as floating-point numbers, so 3 picks
            // `points[2]` and 2.5 fails. The range must be settled before the cast below, which is
            // undefined for a value that doesn't fit.
            if (!std::isfinite(*v) || *v != std::floor(*v) || *v < 1.0 ||
                *v > static_cast<double>(points.size()))
                return fail("indexed vertex out of range");
            picked.push_back(points[static_cast<std::size_t>(*v) - 1]);
        }
        if (typed->name == "IFCLINEINDEX") {
            const auto lines = joined(picked);
            out.insert(out.end(), lines.begin(), lines.end());
        } else if (typed->name == "IFCARCINDEX" && picked.size() == 3) {
            const auto arc = helpers::arc_through(picked[0], picked[1], picked[2]);
            // Three points without a circle through them leave the whole curve without an exact
            // form; no straight line is put in their place.
            if (!arc) return Segments();
            out.push_back(*arc);
        } else {
            return Segments();
        }
    }
    return Segments(std::move(out));
}

Result<Segments> CurveWalk::polyline(const DecodedEntity& curve, EntityDecoder& decoder) {
    const auto* refs = list_at(curve, 0);
    if (refs == nullptr) return fail("Polyline missing Points");
    if (refs->size() > WORK_BOUND) return fail("Polyline exceeds work bound");
    std::vector<Vec3d> points;
    points.reserve(refs->size());
    for (const AttributeValue& ref : *refs) {
        auto p = curve_source::point_from_ref(ref, decoder);
        if (!p) return std::unexpected(std::move(p.error()));
        points.push_back(*p);
    }
    // Fewer than two points give an empty list that is present, which differs from having no exact
    // description.
    return Segments(joined(points));
}

Result<Segments> CurveWalk::trimmed(const DecodedEntity& curve, EntityDecoder& decoder) {
    // The basis is resolved directly and not through `extract`, so it adds no work and no open
    // curve.
    auto basis = curve_source::resolve(curve.get(0), decoder);
    if (!basis) return std::unexpected(std::move(basis.error()));
    auto primitive = trimmed_curve::decode_trimmed_primitive(
        curve, *basis, decoder, trimmed_curve::TrimDecodeMode::Analytic);
    if (!primitive) return std::unexpected(std::move(primitive.error()));
    if (!*primitive) return Segments();
    // The first star opens the Result, the second the optional, leaving the variant for `get_if`.
    if (const auto* line = std::get_if<trimmed_curve::Line>(&**primitive))
        return Segments(std::vector{AnalyticCurveSegment::line(line->start, line->end)});
    const auto& arc = std::get<trimmed_curve::Arc>(**primitive);
    return Segments(std::vector{AnalyticCurveSegment::arc(arc.circle.centre, arc.circle.normal,
                                                          arc.circle.x_axis, arc.circle.radius,
                                                          arc.start, arc.sweep)});
}

namespace helpers {

// Finds the circle's centre from the two chords leaving p1; their cross product gives the plane.
// For (1,0,0), (0,1,0), (-1,0,0) the chords are (-1,1,0) and (-2,0,0), n is (0,0,2), and the
// offset from p1 is (-8,0,0) / 8, which puts the centre at the origin.
std::optional<AnalyticCurveSegment> arc_through(Vec3d p1, Vec3d p2, Vec3d p3) {
    const Vec3d a = p2 - p1, b = p3 - p1, n = cross(a, b);
    const double nl = norm(n), nn = dot(n, n);
    // Collinear or coincident points make n vanish, and n·n is the divisor below. The negated
    // comparisons refuse NaN too.
    if (!(nl > 1e-12) || !(2.0 * nn > 1e-24)) return std::nullopt;
    const Vec3d c = p1 + (cross(b, n) * dot(a, a) + cross(n, a) * dot(b, b)) * (1.0 / (2.0 * nn));
    const double r = norm(p1 - c);
    if (!(r > 1e-12)) return std::nullopt;
    const Vec3d normal = n * (1.0 / nl);
    // The x axis points at p1, which is why the arc starts at angle 0.
    const Vec3d x = (p1 - c) * (1.0 / r);
    const Vec3d y = cross(normal, x);
    auto angle = [&](Vec3d p) {
        const Vec3d d = p - c;
        // `atan2` gives angles from -π to π; negative ones are raised by a full turn so that p2
        // and p3 can be compared in one direction.
        double t = std::fmod(std::atan2(dot(d, y), dot(d, x)), TWO_PI);
        if (t < 0.0) t += TWO_PI;
        return t;
    };
    const double a2 = angle(p2), a3 = angle(p3);
    // The normal follows the order of the points, so p2 normally comes before p3 and the sweep is
    // a3, π in the half-circle above. Otherwise the sweep runs backwards, so that the arc still
    // passes through p2.
    return AnalyticCurveSegment::arc(c, normal, x, r, 0.0, a2 <= a3 ? a3 : a3 - TWO_PI);
}

Result<AnalyticCurveSegment> line(const DecodedEntity& line, EntityDecoder& decoder, double t0,
                                  double t1) {
    auto basis = curve_source::line_basis(line, decoder);
    if (!basis) return std::unexpected(std::move(basis.error()));
    return AnalyticCurveSegment::line(basis->origin + basis->direction * t0,
                                      basis->origin + basis->direction * t1);
}

Result<std::optional<std::vector<double>>>
parent_piece_spans(const DecodedEntity& parent, std::span<const AnalyticCurveSegment> segments,
                   EntityDecoder& decoder) {
    using Out = std::optional<std::vector<double>>;
    // Each edge of a polyline is one parameter unit, whatever its length in space.
    if (is(parent, IfcType::IfcPolyline)) return Out(std::vector<double>(segments.size(), 1.0));
    if (!is(parent, IfcType::IfcTrimmedCurve) || segments.size() != 1) return Out();
    auto basis = curve_source::resolve(parent.get(0), decoder);
    if (!basis) return std::unexpected(std::move(basis.error()));
    const AnalyticCurveSegment& s = segments[0];
    // The kind of the piece and the type of the basis must agree, because the unit of the span
    // depends on both.
    if (s.kind == AnalyticCurveSegment::Kind::Arc && is(*basis, IfcType::IfcCircle)) {
        const double k = decoder.plane_angle_to_radians();
        if (!(k > 0.0) || !std::isfinite(k)) return Out();
        // The sweep is in radians and may be negative, while a span is a size. A quarter turn in a
        // model using degrees gives 1.5708 / 0.0174533, or 90.
        return Out(std::vector{std::fabs(s.sweep) / k});
    }
    if (s.kind == AnalyticCurveSegment::Kind::Line && is(*basis, IfcType::IfcLine)) {
        auto line = curve_source::line_basis(*basis, decoder);
        if (!line) return std::unexpected(std::move(line.error()));
        const double d = length(line->direction);
        if (!(d > 1e-12)) return Out();
        // The direction vector isn't taken as unit length: a piece 10 long over a direction of
        // length 2 spans 5.
        return Out(std::vector{length(s.end - s.start) / d});
    }
    return Out();
}

} // namespace helpers

Result<std::optional<double>> composite_parent_parameter_span(const DecodedEntity& parent,
                                                              EntityDecoder& decoder) {
    CurveWalk walk;
    auto segments = walk.extract(parent, decoder);
    if (!segments) return std::unexpected(std::move(segments.error()));
    if (!*segments) return std::optional<double>();
    auto spans = helpers::parent_piece_spans(parent, **segments, decoder);
    if (!spans) return std::unexpected(std::move(spans.error()));
    if (!*spans) return std::optional<double>();
    // Negative zero is the neutral start for a floating-point sum, as adding any value to it gives
    // exactly that value. A polyline without edges therefore returns -0.0.
    double sum = -0.0;
    for (const double s : **spans) sum += s;
    if (!std::isfinite(sum)) return std::optional<double>();
    return std::optional<double>(sum);
}

} // namespace tessik::geometry::analytic
