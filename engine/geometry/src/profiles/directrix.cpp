/*
 * Samples a directrix whole when neither bound is given, and otherwise lets the curve type decide
 * how the bounds cut it. Conics get an angle window of at most one turn, lines and polylines pass
 * their bounds on, and composites add up their members' spans before sampling any of them. The
 * visit budget travels by reference, so all members of a composite draw on one allowance. A member
 * that cannot be resolved or sampled fails the entire composite.
 */
#include "profiles/directrix.hpp"

#include "analytic.hpp"
#include "curve_source.hpp"
#include "profiles/curves.hpp"
#include "profiles/curves_3d.hpp"
#include "trimmed_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace tessik::geometry::profiles::directrix {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

constexpr double TWO_PI = 2.0 * std::numbers::pi;

std::unexpected<Error> fail(std::string_view message) {
    return std::unexpected(Error::geometry(message));
}

std::span<const AttributeValue> attributes_of(const DecodedEntity& e) {
    if (!e.attributes) return {};
    return *e.attributes;
}

// The span is empty while unknown, but the sampling loop dereferences it unchecked, so each member
// must hold a measured or substituted value by then.
struct Member {
    DecodedEntity parent;
    bool same_sense = true;
    std::optional<double> span;
};

Result<std::vector<Vec3d>> conic(TessellationQuality quality, const DecodedEntity& curve,
                                 EntityDecoder& decoder, bool has_start, bool has_end, double start,
                                 double end) {
    const double k = decoder.plane_angle_to_radians();
    const double s = has_start ? start * k : 0.0;
    const double e = has_end ? end * k : TWO_PI;
    if (!std::isfinite(s)) return std::vector<Vec3d>{};
    // An end below the start gains one turn: 350 to 10 degrees becomes 350 to 370 and crosses the
    // x axis. The next line caps the window at a full turn, so 0 to 800 stops at 360. Equal bounds
    // give no points.
    const double e1 = e < s ? e + TWO_PI : e;
    const double w = std::min(e1, s + TWO_PI);
    if (!(s < w) || !std::isfinite(w)) return std::vector<Vec3d>{};
    // Only a circle running from 0 to 2 pi takes the whole-circle path; a full turn that starts
    // elsewhere, such as 90 to 450 degrees, is sampled as an arc.
    const bool circle = curve.ifc_type == IfcType(IfcType::IfcCircle);
    if (circle && std::fabs(s) <= 1e-9 && std::fabs(w - TWO_PI) <= 1e-9)
        return curves::process_circle_3d(quality, curve, decoder);
    const std::optional<double> a = curve.get_float(1);
    if (!a) return fail("Conic missing radius");
    const double b = circle ? *a : curve.get_float(2).value_or(*a);
    auto frame = curves::read_conic_placement_3d(attributes_of(curve), decoder);
    if (!frame) return std::unexpected(std::move(frame.error()));
    return curves::sample_conic_arc_3d(quality, *frame, *a, b, s, w, decoder);
}

} // namespace

Result<std::vector<Vec3d>> get_directrix_points(std::uint32_t& curve_budget,
                                                TessellationQuality& quality,
                                                const DecodedEntity& curve, EntityDecoder& decoder,
                                                bool has_start, bool has_end, double start,
                                                double end, TessellationQuality requested) {
    quality = requested;
    curve_budget = curves::CURVE_VISIT_BUDGET;
    if (!has_start && !has_end)
        return curves::get_curve_points_with_depth(curve_budget, quality, curve, decoder, 0);
    if (curve.ifc_type.is_subtype_of(IfcType(IfcType::IfcCompositeCurve)))
        return get_composite_curve_points_trimmed(curve_budget, quality, curve, decoder, has_start,
                                                  has_end, start, end);
    if (curve.ifc_type == IfcType(IfcType::IfcCircle) ||
        curve.ifc_type == IfcType(IfcType::IfcEllipse))
        return conic(quality, curve, decoder, has_start, has_end, start, end);
    if (curve.ifc_type == IfcType(IfcType::IfcLine))
        return curves::get_line_points_3d(curve, decoder, has_start ? start : 0.0,
                                          has_end ? end : 1.0);
    if (curve.ifc_type == IfcType(IfcType::IfcPolyline))
        return curves::get_polyline_points_trimmed(
            curve, decoder, has_start ? std::optional<double>(start) : std::nullopt,
            has_end ? std::optional<double>(end) : std::nullopt);
    // Any other curve ignores the range.
    return curves::get_curve_points_with_depth(curve_budget, quality, curve, decoder, 0);
}

Result<std::vector<Vec3d>>
get_composite_curve_points_trimmed(std::uint32_t& curve_budget, TessellationQuality quality,
                                   const DecodedEntity& curve, EntityDecoder& decoder,
                                   bool has_start, bool has_end, double start, double end) {
    if (curve.attribute_count() == 0) return fail("CompositeCurve missing Segments");
    auto listed = decoder.resolve_ref_list(*curve.get(0));
    if (!listed) return std::unexpected(Error(std::move(listed.error())));
    std::vector<Member> members;
    members.reserve(listed->size());
    bool all_spans = true;
    for (const DecodedEntity& m : *listed) {
        if (m.attribute_count() < 3) return fail("CompositeCurveSegment missing ParentCurve");
        const auto* ref = m.get(2)->get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) return fail("Failed to resolve ParentCurve");
        auto parent = curve_source::find_entity(decoder, ref->id);
        if (!parent) return std::unexpected(std::move(parent.error()));
        if (!*parent) return fail("Failed to resolve ParentCurve");
        const AttributeValue* sense = m.get(1);
        const bool same_sense =
            trimmed_curve::sense_from_enum(sense ? sense->as_enum() : std::nullopt) !=
            trimmed_curve::Sense::Oppose;
        std::optional<double> span;
        // An unreadable span is an unknown one; once one is unknown, no span is used.
        if (all_spans) {
            if (auto s = analytic::composite_parent_parameter_span(**parent, decoder); s && *s)
                span = **s;
            all_spans = span.has_value();
        }
        members.push_back({std::move(**parent), same_sense, span});
    }
    if (members.empty()) return std::vector<Vec3d>{};

    double total = 0.0, lo = 0.0, hi = 0.0;
    if (all_spans) {
        for (const Member& m : members) total += *m.span;
        // A negative or NaN start counts as 0, and an end beyond the total is cut back to it, so
        // the range stays inside the curve.
        lo = has_start && start > 0.0 ? start : 0.0;
        hi = has_end && (end < total || std::isnan(total)) ? end : total;
    } else {
        // With unit spans, lo at 0 and hi at the member count, each member's window covers it
        // fully and nothing is trimmed.
        for (Member& m : members) m.span = 1.0;
        total = static_cast<double>(members.size());
        hi = total;
    }
    if (!(hi > lo)) return std::vector<Vec3d>{};

    std::vector<Vec3d> out;
    double acc = 0.0;
    for (const Member& m : members) {
        // The range is shifted into the member's own parameter. With spans 2, 3, 4 and a range of
        // 1 to 6, the first member keeps its second half, the next is whole and the last keeps its
        // first quarter. `acc` advances before the skip below, so members outside the range still
        // count.
        const double span = *m.span, l0 = lo - acc, l1 = hi - acc;
        acc += span;
        if (!(span > l0 && l1 > 0.0 && span > 0.0)) continue;
        auto points =
            curves::get_curve_points_with_depth(curve_budget, quality, m.parent, decoder, 1);
        if (!points) return points;
        // Reversal has to come before trimming, because the fractions are measured along the
        // composite's direction, not the parent's.
        if (!m.same_sense) std::reverse(points->begin(), points->end());
        if (points->size() >= 2) {
            // Snapping limits both fractions to 0..1 and removes slivers: a start at 1e-12 would
            // otherwise add a point almost on top of the first vertex. Spans are checked to be
            // positive above, so the divisions are defined. A member of one point skips all this
            // and is kept as it is.
            double f0 = l0 / span, f1 = l1 / span;
            if (f0 <= 1e-9) f0 = 0.0;
            if (f0 >= 0.999999999) f0 = 1.0;
            if (f1 <= 1e-9) f1 = 0.0;
            if (f1 >= 0.999999999) f1 = 1.0;
            if (f0 >= f1) continue;
            if (f0 != 0.0 || f1 != 1.0) *points = curves_3d::trim_polyline(*points, f0, f1);
            if (points->empty()) continue;
        }
        for (std::size_t i = 0; i < points->size(); ++i) {
            const Vec3d p = (*points)[i];
            // Only a member's first point is compared with the previous end. If the members do not
            // meet within 1e-6 per coordinate, both points stay and a straight edge bridges the
            // gap.
            if (i == 0 && !out.empty()) {
                const Vec3d q = out.back();
                if (std::fabs(p.x - q.x) <= 1e-6 && std::fabs(p.y - q.y) <= 1e-6 &&
                    std::fabs(p.z - q.z) <= 1e-6)
                    continue;
            }
            out.push_back(p);
        }
    }
    return out;
}

} // namespace tessik::geometry::profiles::directrix
