/*
 * Cheap tests on axis-aligned boxes that decide how a DIFFERENCE treats a cutter or a plane,
 * without touching triangles. One compares the largest extents of cutter and host against a ratio,
 * which is read from the environment on first use and then kept for the process. The other
 * measures how close a plane passes to the corners of the host's box. The guard at the end relies
 * on that plane test to choose between an emptied result and the untouched host.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "processors/boolean.hpp"

namespace tessik::geometry::cut_heuristics {

namespace {

// The largest box extent; a number wins over NaN.
double largest_extent(const Mesh& mesh) {
    if (mesh.positions.empty()) return 0.0;
    const auto [lo, hi] = mesh.bounds();
    double e = 0.0;
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(hi[k]) - static_cast<double>(lo[k]);
        if (std::isnan(d)) continue;
        e = any ? std::max(e, d) : d;
        any = true;
    }
    return any ? e : std::nan("");
}

} // namespace

double parse_skip_ratio(const char* text) {
    if (text == nullptr || *text == '\0') return DEFAULT_SKIP_RATIO;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a number: "0.2" gives 0.2, while "0.2x" stops at the x and gives the
    // default.
    if (end == text || *end != '\0') return DEFAULT_SKIP_RATIO;
    if (!std::isfinite(value) || !(value > 0.0)) return DEFAULT_SKIP_RATIO;
    return value;
}

double skip_ratio() {
    static const double ratio = parse_skip_ratio(std::getenv("TESSIK_FAST_CUT_RATIO"));
    return ratio;
}

bool cutter_below_skip_ratio(const Mesh& host, const Mesh& cutter, double ratio) {
    const double host_extent = largest_extent(host);
    // The negated test also catches a NaN extent, and it keeps zero out of the division. With a
    // host of 10 and a cutter of 0.5 the quotient is 0.05, below the default 0.1.
    if (!(host_extent > 0.0)) return false;
    return largest_extent(cutter) / host_extent < ratio;
}

bool cutter_below_skip_ratio(const Mesh& host, const Mesh& cutter) {
    return cutter_below_skip_ratio(host, cutter, skip_ratio());
}

bool plane_is_coincident_with_host_face(const Mesh& host, const processors::Point3& point,
                                        const processors::Point3& normal) {
    std::array<double, 3> lo{0.0, 0.0, 0.0}, hi{0.0, 0.0, 0.0};
    if (!host.positions.empty()) {
        const auto [flo, fhi] = host.bounds();
        for (int k = 0; k < 3; ++k) {
            lo[k] = flo[k];
            hi[k] = fhi[k];
        }
    }
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const double squared = dx * dx + dy * dy + dz * dz;
    if (squared == 0.0) return false;
    // A 3 x 4 x 12 box has diagonal 13 and so tolerance 0.013; below diagonal 1 the floor of 0.001
    // applies.
    const double tolerance = std::max(0.001 * std::sqrt(squared), 0.001);
    // The bits of c pick the high or low side per axis: c = 5 takes high x, low y, high z.
    for (int c = 0; c < 8; ++c) {
        const std::array<double, 3> corner = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1],
                                              (c & 4) ? hi[2] : lo[2]};
        // This is a distance only for a unit normal, which the caller has to supply.
        const double d = (corner[0] - point[0]) * normal[0] + (corner[1] - point[1]) * normal[1] +
                         (corner[2] - point[2]) * normal[2];
        if (std::fabs(d) <= tolerance) return true;
    }
    return false;
}

} // namespace tessik::geometry::cut_heuristics

namespace tessik::geometry::processors {

Mesh BooleanClippingProcessor::guard_against_full_host_removal(
    router::processor::BooleanRecorder& recorder, Mesh host, Mesh result, const Point3& point,
    const Point3& normal) {
    // An empty result stands if the plane is away from the box corners, since the cut may really
    // remove the whole host.
    if (!host.positions.empty() && result.positions.empty() &&
        cut_heuristics::plane_is_coincident_with_host_face(host, point, normal)) {
        recorder.record_failure(BoolOp::DIFFERENCE, BoolFailureKind::DifferenceEmptiedHost);
        return host;
    }
    return result;
}

} // namespace tessik::geometry::processors
