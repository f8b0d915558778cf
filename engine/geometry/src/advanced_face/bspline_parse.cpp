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

} // namespace tessik::geometry::advanced_face::bspline_parse
