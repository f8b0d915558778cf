#include "kernel/retriangulate_cleanup.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kernel/fixed/materialize.hpp"

namespace tessik::geometry::kernel::retriangulate_cleanup {

namespace {

// Rounded afresh for every source triangle: the clean-up runs once per triangle, before any
// exact work.
std::optional<Point3> rounded(const Interner& interner, std::uint32_t id) {
    return fixed::materialize::point_to_f64(interner.points()[id]);
}

struct PlaneBand {
    Point3 origin;
    Point3 unit_normal;
    double tolerance;

    // A NaN distance fails the comparison, so the point counts as off the plane.
    bool holds(const Point3& x) const {
        const double d =
            ((x[0] - origin[0]) * unit_normal[0] + (x[1] - origin[1]) * unit_normal[1]) +
            (x[2] - origin[2]) * unit_normal[2];
        return tolerance >= std::fabs(d);
    }
    // A point that cannot be rounded may lie exactly in the plane, so it passes.
    bool keeps(const std::optional<Point3>& x) const { return !x || holds(*x); }
};

} // namespace

void drop_out_of_plane(retriangulate::Canonical& canonical, const std::array<Point3, 3>& corners,
                       const Interner& interner, std::uint8_t axis) {
    const std::uint8_t u = axis_u(axis);
    const std::uint8_t v = axis_v(axis);

    // The band of the corners' plane; none when the corners are collinear.
    std::optional<PlaneBand> band;
    const Point3& c0 = corners[0];
    const Point3 e1 = {corners[1][0] - c0[0], corners[1][1] - c0[1], corners[1][2] - c0[2]};
    const Point3 e2 = {corners[2][0] - c0[0], corners[2][1] - c0[1], corners[2][2] - c0[2]};
    const Point3 n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (nn != 0.0) {
        const double length = std::sqrt(nn);
        double largest = 0.0;
        for (const Point3& c : corners)
            for (double x : c) largest = std::fmax(largest, std::fabs(x));
        double tolerance = 0x1p-22 * largest;
        tolerance = std::isnan(tolerance) ? 0.001 : std::max(tolerance, 0.001);
        band = PlaneBand{c0, {n[0] / length, n[1] / length, n[2] / length}, tolerance};
    }

    // A constraint goes when it collapses to a point in the projection or leaves the band. The
    // ends are shared between constraints, so each is rounded once.
    std::unordered_map<std::uint32_t, std::optional<Point3>> ends;
    const auto rounded_end = [&](std::uint32_t id) -> const std::optional<Point3>& {
        auto found = ends.find(id);
        if (found == ends.end()) found = ends.emplace(id, rounded(interner, id)).first;
        return found->second;
    };
    std::erase_if(canonical.constraints, [&](const auto& constraint) {
        const auto& a = rounded_end(constraint.first);
        const auto& b = rounded_end(constraint.second);
        const bool collapsed = a && b && (*a)[u] == (*b)[u] && (*a)[v] == (*b)[v];
        return collapsed || (band && (!band->keeps(a) || !band->keeps(b)));
    });
    if (band)
        std::erase_if(canonical.points,
                      [&](std::uint32_t id) { return !band->keeps(rounded_end(id)); });
}

} // namespace tessik::geometry::kernel::retriangulate_cleanup
