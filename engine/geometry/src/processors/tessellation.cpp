/*
 * Maps a quality level to a name and a multiplier, and scales segment counts by that multiplier. A
 * count and its limits are scaled together, so the permitted range moves with the quality; swept
 * disks go through the same scaling before small radii are capped.
 */
#include "tessik/geometry/tessellation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::tessellation {

namespace {

// Nearest integer, halves away from zero, saturated into a machine word (NaN and negatives 0).
std::size_t near_saturated(double x) {
    const double r = std::round(x);
    // The negated comparison also catches NaN, for which `r > 0.0` is false.
    if (!(r > 0.0)) return 0;
    constexpr double LIMIT = 18446744073709551616.0; // 2^64
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so it is caught before
    // the cast.
    if (r >= LIMIT) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(r);
}

} // namespace

std::string_view name(TessellationQuality quality) {
    switch (quality) {
    case TessellationQuality::Lowest:
        return "Lowest";
    case TessellationQuality::Low:
        return "Low";
    case TessellationQuality::Medium:
        return "Medium";
    case TessellationQuality::High:
        return "High";
    case TessellationQuality::Highest:
        return "Highest";
    }
    return "Medium";
}

double factor(TessellationQuality quality) {
    switch (quality) {
    case TessellationQuality::Lowest:
        return 0.25;
    case TessellationQuality::Low:
        return 0.5;
    case TessellationQuality::Medium:
        return 1.0;
    case TessellationQuality::High:
        return 2.0;
    case TessellationQuality::Highest:
        return 4.0;
    }
    return 1.0;
}

std::size_t scale_segments(std::size_t base, std::size_t min, std::size_t max,
                           TessellationQuality quality) {
    // Medium has factor 1 and stays in integers, which avoids rounding large counts through a
    // double.
    if (quality == TessellationQuality::Medium) return base < min ? min : std::min(base, max);
    const double f = factor(quality);
    const std::size_t s = near_saturated(static_cast<double>(base) * f);
    std::size_t lo = near_saturated(static_cast<double>(min) * f);
    std::size_t hi = near_saturated(static_cast<double>(max) * f);
    // Keeps at least one segment and an ordered range when scaling rounds a limit to 0. Base 24
    // with limits 8 and 96 at Low gives 12 within 4 to 48.
    lo = std::max<std::size_t>(lo, 1);
    hi = std::max(hi, lo);
    return s < lo ? lo : std::min(s, hi);
}

std::size_t swept_disk_segments(TessellationQuality quality, double radius) {
    const std::size_t n = scale_segments(24, 8, 96, quality);
    // For small radii Lowest drops from 6 to 4, and Low from 12 to 6. A zero, negative or
    // non-finite radius gets no cap.
    if (std::isfinite(radius) && radius > 0.0 && radius <= 0.02) {
        if (quality == TessellationQuality::Lowest) return std::min<std::size_t>(n, 4);
        if (quality == TessellationQuality::Low) return std::min<std::size_t>(n, 6);
    }
    return n;
}

} // namespace tessik::geometry::tessellation
