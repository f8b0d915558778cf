#include "tessik/geometry/advanced_face/bspline_parse.hpp"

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
        total += static_cast<std::size_t>(clamped);
        if (total > MAX_EXPANDED_KNOTS) return {};
    }
    std::vector<double> out;
    out.reserve(total);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = multiplicities[i];
        const double clamped = std::isnan(m) ? 0.0 : std::clamp(m, 0.0, MAX_MULTIPLICITY);
        out.insert(out.end(), static_cast<std::size_t>(clamped), knots[i]);
    }
    return out;
}

std::optional<std::vector<std::vector<double>>>
parse_rational_weights(const core::DecodedEntity& surface) {
    using core::AttributeValue;
    if (surface.attribute_count() < 13) return std::nullopt;
    const auto* rows = surface.get(12)->get_if<AttributeValue::List>();
    if (rows == nullptr) return std::nullopt;
    std::vector<std::vector<double>> out;
    out.reserve(rows->size());
    for (const AttributeValue& row : *rows) {
        const auto* weights = row.get_if<AttributeValue::List>();
        if (weights == nullptr) return std::nullopt;
        std::vector<double>& line = out.emplace_back();
        line.reserve(weights->size());
        for (const AttributeValue& w : *weights) {
            const std::optional<double> value = w.as_float();
            if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
            line.push_back(*value);
        }
    }
    return out;
}

} // namespace tessik::geometry::advanced_face::bspline_parse
