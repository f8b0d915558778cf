/*
 * Collects the axis-aligned planes among the host faces, then moves a point onto them one
 * coordinate at a time. Each snap replaces a single coordinate, so those already on a plane stay
 * there.
 */
#include "kernel/plane_weld/axis_rescue.hpp"

#include <cmath>

#include "invariant.hpp"
#include "kernel/plane_weld/lift.hpp"

namespace tessik::geometry::kernel::plane_weld::axis_rescue {

std::vector<AxisPlane> axis_planes(std::span<const selection::Face> faces) {
    std::vector<AxisPlane> planes;
    for (const selection::Face& f : faces) {
        const std::uint8_t k = lift::shared_axis(f.triangle);
        if (k == lift::NO_AXIS) continue;
        planes.push_back({k, f.triangle[0][k], f.tolerance2, f.triangle});
    }
    return planes;
}

Point3 complete_axis_rescue(Point3 point, std::span<const AxisPlane> planes, const RawKeySet& K) {
    bool done[3] = {false, false, false};
    // Exact matches count as satisfied before any snap, so a later snap cannot pull that
    // coordinate to another nearby plane. The range check must come before the axis indexes done.
    for (const AxisPlane& plane : planes) {
        if (plane.axis > 2) {
            invariant_broken("internal error: axis plane with an axis outside 0..2");
            return point;
        }
        if (point[plane.axis] == plane.value) done[plane.axis] = true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (K.contains(vertex_bits(point))) break;
        const AxisPlane* chosen = nullptr;
        double best = 0.0;
        for (const AxisPlane& plane : planes) {
            if (done[plane.axis]) continue;
            const double d = point[plane.axis] - plane.value;
            const double d2 = d * d;
            // Both sides are squared distances, and a NaN or overflowed d2 is skipped. The strict
            // comparison below keeps the earlier face on a tie.
            if (!std::isfinite(d2) || d2 > plane.tolerance2) continue;
            if (!chosen || d2 < best) {
                chosen = &plane;
                best = d2;
            }
        }
        if (!chosen) break;
        // The axis counts as tried even when the snap below fails.
        done[chosen->axis] = true;
        if (!lift::exact_on_plane_weld(point, chosen->triangle)) continue;
        Point3 q = point;
        const std::uint8_t k = lift::shared_axis(chosen->triangle);
        q[k] = chosen->triangle[0][k];
        // The snap is built in a copy, so a rejected one leaves the point as it was.
        if (!lift::on_target_grid(q)) continue;
        point = q;
    }
    return point;
}

} // namespace tessik::geometry::kernel::plane_weld::axis_rescue
