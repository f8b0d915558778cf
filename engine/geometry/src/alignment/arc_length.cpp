/*
 * Tabulates 3D arc length against horizontal station for one alignment, then inverts that table by
 * binary search and linear interpolation. Building walks the curve's station breaks in order, and
 * each new entry extends the one before it, so both vectors grow together and share indices.
 */
#include "alignment/arc_length.hpp"

#include "math/saturating.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::alignment {

namespace {

constexpr double MAX_SAMPLES = 100000.0;

// The z of the unit tangent is the sine of the grade, so this yields its cosine: z 0.6 gives 0.8,
// hence 1.25 units of arc per horizontal unit. The floor keeps the reciprocal finite.
double grade_cosine(const AlignmentCurve& curve, double d) {
    const double tau = curve.evaluate(d).tangent.z;
    return std::max(std::sqrt(1.0 - tau * tau), 1e-12);
}

} // namespace

ArcLengthMap ArcLengthMap::build(const AlignmentCurve& curve) {
    ArcLengthMap map;
    const std::vector<double> breaks = curve.station_breaks();
    if (breaks.size() < 2) return map;
    const double step = std::max(curve.horizontal_end() / MAX_SAMPLES, 1.0);
    for (std::size_t i = 1; i < breaks.size(); ++i) {
        const double a = breaks[i - 1];
        const double span = breaks[i] - a;
        std::uint64_t n = math::ceil_to_u64(span / step);
        if (n == 0) n = 1;
        for (std::uint64_t o = 1; o <= n; ++o) {
            const double d = a + (static_cast<double>(o) / static_cast<double>(n)) * span;
            const double p = map.stations.back();
            const double h = d - p;
            // Gradient may jump at a break, so the end samples sit just inside the step and read
            // its own segment's grade.
            const double eps = h * 1e-6;
            const double delta =
                h *
                (1.0 / grade_cosine(curve, p + eps) + 4.0 / grade_cosine(curve, (p + d) / 2.0) +
                 1.0 / grade_cosine(curve, d - eps)) /
                6.0;
            map.stations.push_back(d);
            map.arc_lengths.push_back(map.arc_lengths.back() + delta);
        }
    }
    return map;
}

double ArcLengthMap::horizontal_station(double s) const {
    const std::size_t n = arc_lengths.size();
    if (s <= 0.0) {
        if (n < 2) return s;
        return s * (stations[1] - stations[0]) / (arc_lengths[1] - arc_lengths[0]);
    }
    const std::size_t k =
        static_cast<std::size_t>(std::ranges::lower_bound(arc_lengths, s) - arc_lengths.begin());
    if (k == n) {
        // Arc length per horizontal unit: if the last interval covers 10 stations in 12.5 of arc,
        // 5 more of arc adds 4 stations.
        const double m =
            n < 2 ? 1.0
                  : (arc_lengths[n - 1] - arc_lengths[n - 2]) / (stations[n - 1] - stations[n - 2]);
        return stations[n - 1] + (s - arc_lengths[n - 1]) / m;
    }
    if (k == 0) return 0.0;
    return stations[k - 1] + (stations[k] - stations[k - 1]) * (s - arc_lengths[k - 1]) /
                                 (arc_lengths[k] - arc_lengths[k - 1]);
}

} // namespace tessik::geometry::alignment
