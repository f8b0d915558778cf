/*
 * Turns knot and weight attributes into plain numeric lists for evaluation. Knot expansion counts
 * before it allocates, so an oversized request is turned away without building the list. Weight
 * reading fails as a whole at the first bad entry and does not compare its shape with the control
 * grid, which lower_bspline does.
 */
#include "advanced_face/bspline_parse.hpp"

#include "record_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tessik::geometry::advanced_face::bspline_parse {

std::vector<double> expand_knots(std::span<const double> knots,
                                 std::span<const double> multiplicities) {
    const std::size_t n = std::min(knots.size(), multiplicities.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = multiplicities[i];
        // NaN counts as zero, like every other saturating conversion here.
        const double clamped = std::isnan(m) ? 0.0 : std::clamp(m, 0.0, MAX_MULTIPLICITY);
        // The cast drops fractions, so 2.9 counts as 2. Testing the cap after each addition also
        // keeps the total far from overflow.
        total += static_cast<std::size_t>(clamped);
        if (total > MAX_EXPANDED_KNOTS) return {};
    }
    std::vector<double> out;
    out.reserve(total);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = multiplicities[i];
        const double clamped = std::isnan(m) ? 0.0 : std::clamp(m, 0.0, MAX_MULTIPLICITY);
        // This conversion must match the counting pass, or the cap and the reserve no longer
        // describe the output. Knots {0, 1} with multiplicities {2, 2} become {0, 0, 1, 1}.
        out.insert(out.end(), static_cast<std::size_t>(clamped), knots[i]);
    }
    return out;
}

Result<std::vector<std::vector<double>>>
parse_rational_weights(const core::DecodedEntity& surface) {
    const auto malformed = [] {
        return std::unexpected(
            Error::geometry("RationalBSplineSurface WeightsData is missing or malformed"));
    };
    const auto* rows = surface.attribute_count() >= 13 ? detail::list_at(surface, 12) : nullptr;
    if (!rows) return malformed();
    std::vector<std::vector<double>> out;
    out.reserve(rows->size());
    for (const core::AttributeValue& row : *rows) {
        const auto* weights = row.get_if<core::AttributeValue::List>();
        if (!weights) return malformed();
        std::vector<double>& r = out.emplace_back();
        r.reserve(weights->size());
        for (const core::AttributeValue& w : *weights) {
            const std::optional<double> v = w.as_float();
            if (!v || !std::isfinite(*v) || !(*v > 0)) return malformed();
            r.push_back(*v);
        }
    }
    return out;
}

} // namespace tessik::geometry::advanced_face::bspline_parse
