/*
 * Turns a trimmed circle or line into an arc or a segment. The decoding function reads sense,
 * trims and preference from the trimmed entity, lets curve_source resolve the basis and both
 * trims, and hands the results to a span function. The mode steers every step: Analytic reads
 * strictly and yields nothing when a trim is missing, while the mesh modes fill gaps with
 * defaults. Any other basis type gives an empty result, not an error.
 */
#include "trimmed_curve.hpp"

#include <cmath>
#include <numbers>

namespace tessik::geometry::trimmed_curve {

namespace {
constexpr double TWO_PI = 2.0 * std::numbers::pi;
}

curve_source::TrimPointPolicy policy_of(TrimDecodeMode mode) {
    switch (mode) {
    case TrimDecodeMode::Analytic:
        return curve_source::TrimPointPolicy::Strict;
    case TrimDecodeMode::MeshLenient:
        return curve_source::TrimPointPolicy::Lenient;
    case TrimDecodeMode::MeshFast:
        return curve_source::TrimPointPolicy::Fast;
    }
    // Reached only by a mode outside the named enumerators.
    return curve_source::TrimPointPolicy::Lenient;
}

// Missing or unknown text gives Neither, which both arc functions treat like Agree because they
// test for Oppose alone.
Sense sense_from_enum(std::optional<std::string_view> text) {
    if (!text) return Sense::Neither;
    if (*text == "T" || *text == "TRUE") return Sense::Agree;
    if (*text == "F" || *text == "FALSE") return Sense::Oppose;
    return Sense::Neither;
}

// Moves the end by one turn when it lies on the wrong side of the start. Agreeing, 3pi/2 to pi/2
// becomes 3pi/2 to 5pi/2, a sweep of pi; opposing, 0 to pi/2 ends at -3pi/2. Angles more than a
// turn apart are not reduced.
AngleSpan mesh_arc_span(std::optional<double> t1, std::optional<double> t2, Sense sense) {
    const double start = t1.value_or(0.0);
    double end = t2.value_or(TWO_PI);
    if (sense != Sense::Oppose) {
        if (start > end) end += TWO_PI;
    } else if (end > start) {
        end -= TWO_PI;
    }
    return {start, end - start};
}

std::optional<AngleSpan> analytic_arc_span(std::optional<double> t1, std::optional<double> t2,
                                           Sense sense) {
    if (!t1 || !t2) return std::nullopt;
    double d = std::fmod(*t2 - *t1, TWO_PI);
    // fmod keeps the sign of its first argument, so a negative difference is raised into the range
    // from 0 to one turn before the sense is applied.
    if (d < 0.0) d += TWO_PI;
    // An opposing arc covers the rest of the circle backwards: 0 to pi/2 gives pi/2 - 2pi =
    // -3pi/2.
    if (sense == Sense::Oppose) d -= TWO_PI;
    // Coinciding trims mean a full turn in the direction of the sense. The tolerance also catches
    // an opposing difference just under 2pi, which the previous step brought close to 0.
    if (std::fabs(d) < 1e-12) d = sense == Sense::Oppose ? -TWO_PI : TWO_PI;
    return AngleSpan{*t1, d};
}

std::optional<Line> line_span(const curve_source::LineBasis& basis, std::optional<Vec3d> p1,
                              std::optional<Vec3d> p2, TrimDecodeMode mode) {
    if (mode == TrimDecodeMode::Analytic) {
        if (!p1 || !p2) return std::nullopt;
        return Line{*p1, *p2};
    }
    // Each missing end is replaced on its own, so an untrimmed line runs from the basis origin
    // over one direction length.
    return Line{p1.value_or(basis.origin), p2.value_or(basis.origin + basis.direction)};
}

Result<std::optional<TrimmedPrimitive>> decode_trimmed_primitive(const core::DecodedEntity& trimmed,
                                                                 const core::DecodedEntity& basis,
                                                                 core::EntityDecoder& decoder,
                                                                 TrimDecodeMode mode) {
    using core::IfcType;
    using Out = std::optional<TrimmedPrimitive>;
    const std::size_t c = trimmed.attribute_count();
    // The count is tested before each get that is dereferenced, so short entities fall back to no
    // preference and no sense.
    const bool prefer_cartesian =
        c >= 5 && trimmed.get(4)->as_enum() == std::optional<std::string_view>("CARTESIAN");
    const Sense sense = c >= 4 ? sense_from_enum(trimmed.get(3)->as_enum()) : Sense::Neither;
    // A missing trim becomes null, which the trim functions read as no trim.
    const core::AttributeValue* trim1 = c >= 2 ? trimmed.get(1) : nullptr;
    const core::AttributeValue* trim2 = c >= 3 ? trimmed.get(2) : nullptr;
    const curve_source::TrimPointPolicy policy = policy_of(mode);

    if (basis.ifc_type == IfcType(IfcType::IfcCircle)) {
        auto circle = curve_source::circle_basis(basis, decoder);
        if (!circle) return std::unexpected(std::move(circle.error()));
        auto t1 = curve_source::trim_angle(trim1, circle->centre, circle->x_axis, circle->y_axis,
                                           prefer_cartesian, policy, decoder);
        if (!t1) return std::unexpected(std::move(t1.error()));
        auto t2 = curve_source::trim_angle(trim2, circle->centre, circle->x_axis, circle->y_axis,
                                           prefer_cartesian, policy, decoder);
        if (!t2) return std::unexpected(std::move(t2.error()));
        std::optional<AngleSpan> span = mode == TrimDecodeMode::Analytic
                                            ? analytic_arc_span(*t1, *t2, sense)
                                            : mesh_arc_span(*t1, *t2, sense);
        if (!span) return Out();
        return Out(Arc{*circle, span->start, span->sweep});
    }
    if (basis.ifc_type == IfcType(IfcType::IfcLine)) {
        auto line = mode == TrimDecodeMode::Analytic
                        ? curve_source::line_basis(basis, decoder)
                        : curve_source::mesh_line_basis(basis, decoder);
        if (!line) return std::unexpected(std::move(line.error()));
        auto p1 = curve_source::trim_point(trim1, line->origin, line->direction, prefer_cartesian,
                                           policy, decoder);
        if (!p1) return std::unexpected(std::move(p1.error()));
        auto p2 = curve_source::trim_point(trim2, line->origin, line->direction, prefer_cartesian,
                                           policy, decoder);
        if (!p2) return std::unexpected(std::move(p2.error()));
        std::optional<Line> span = line_span(*line, *p1, *p2, mode);
        if (!span) return Out();
        return Out(*span);
    }
    return Out();
}

} // namespace tessik::geometry::trimmed_curve
