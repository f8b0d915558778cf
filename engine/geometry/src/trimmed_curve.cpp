/*
 * Holds the stateless rules that turn optional trims and a sense into a signed sweep or a pair of
 * end points. Meshing fills in what is absent, while exact geometry answers with nothing.
 */
#include "tessik/geometry/trimmed_curve.hpp"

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
    return curve_source::TrimPointPolicy::Lenient;
}

Sense sense_from_enum(std::optional<std::string_view> text) {
    if (!text) return Sense::Neither;
    if (*text == "T" || *text == "TRUE") return Sense::Agree;
    if (*text == "F" || *text == "FALSE") return Sense::Oppose;
    return Sense::Neither;
}

AngleSpan mesh_arc_span(std::optional<double> t1, std::optional<double> t2, Sense sense) {
    const double start = t1.value_or(0.0);
    double end = t2.value_or(TWO_PI);
    if (sense != Sense::Oppose) {
        // An absent sense counts as agreeing. Trims of 270 and 90 degrees become 270 to 450, a
        // sweep of 180.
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
    // fmod keeps the sign of the difference: trims of 270 and 90 degrees give -180, lifted to 180,
    // and an opposing sense then makes it -180.
    if (d < 0.0) d += TWO_PI;
    if (sense == Sense::Oppose) d -= TWO_PI;
    // When opposing, equal trims are already at minus one turn; this catches a second trim a hair
    // below the first, whose sweep would otherwise vanish.
    if (std::fabs(d) < 1e-12) d = sense == Sense::Oppose ? -TWO_PI : TWO_PI;
    return AngleSpan{*t1, d};
}

std::optional<Line> line_span(const curve_source::LineBasis& basis, std::optional<Vec3d> p1,
                              std::optional<Vec3d> p2, TrimDecodeMode mode) {
    if (mode == TrimDecodeMode::Analytic) {
        if (!p1 || !p2) return std::nullopt;
        return Line{*p1, *p2};
    }
    return Line{p1.value_or(basis.origin), p2.value_or(basis.origin + basis.direction)};
}

} // namespace tessik::geometry::trimmed_curve
