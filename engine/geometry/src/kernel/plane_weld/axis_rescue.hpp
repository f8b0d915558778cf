// Once a vertex sits on one axis-aligned host plane, its remaining coordinates are snapped to
// nearby axis-aligned host planes as well. Otherwise a corner of a nearly flush cutter ends up a
// hair off the host's edge or vertex instead of on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/near_band.hpp"
#include "kernel/plane_weld/selection.hpp"

namespace tessik::geometry::kernel::plane_weld::axis_rescue {

// One axis-aligned host face.
struct AxisPlane {
    // The triangle's shared axis (0 x, 1 y, 2 z).
    std::uint8_t axis = 0;
    // The shared coordinate, from the first corner.
    double value = 0.0;
    // The face's squared weld distance, here along the axis.
    double tolerance2 = 0.0;
    Tri triangle{};
};

// One plane per face whose triangle has a shared axis, in face order.
std::vector<AxisPlane> axis_planes(std::span<const selection::Face> faces);

// At most two further snaps of the point onto the nearest axis plane of an axis not yet
// satisfied, stopping at a host vertex; the point comes back unchanged when nothing applies.
Point3 complete_axis_rescue(Point3 point, std::span<const AxisPlane> planes, const RawKeySet& K);

} // namespace tessik::geometry::kernel::plane_weld::axis_rescue
