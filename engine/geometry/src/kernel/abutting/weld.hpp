// The facing-plane weld of abutting cutters. Two cutters abut when an axis-aligned face of one
// (facing +axis) and an axis-aligned face of the other (facing -axis) overlap with positive area
// across a gap of at most 2^-16. The weld closes such gaps by moving the upper face down onto the
// lower one, so that the union of the cutters sees exactly coincident, opposite faces.
//
// Notation: `axis` is 0, 1 or 2; the in-plane axes are u = (axis + 1) mod 3, v = (axis + 2) mod 3.
// Plane values and corner coordinates are compared bit for bit, never with a tolerance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::abutting::weld {

// The largest gap two facing planes may have: 2^-16.
inline constexpr double MAX_GAP = 1.0 / 65536.0;

// One axis-constant plane carrying faces of one component; its rectangle covers the in-plane
// extent of those faces.
struct AxisPlane {
    double min_u = 0.0;
    double min_v = 0.0;
    double max_u = 0.0;
    double max_v = 0.0;
    double value = 0.0;
    bool operator==(const AxisPlane&) const = default;
};

// The planes of one component on one axis, each list ascending by value (f64 total order).
struct AxisPlanes {
    std::vector<AxisPlane> pos; // faces looking towards +axis
    std::vector<AxisPlane> neg; // faces looking towards -axis
};

// Triangles whose three corners share one axis coordinate bit for bit, grouped by that value and
// by the sign of their normal along the axis; edge-on (zero-area on the axis) triangles are
// skipped.
AxisPlanes axis_planes(std::span<const Tri> triangles, int axis);

// `up` (a +axis plane) and `down` (a -axis plane) face each other: 0 <= down - up <= 2^-16 and
// their rectangles overlap with positive area.
bool facing(const AxisPlane& up, const AxisPlane& down);

// The planes of a component on x, y and z.
using ComponentPlanes = std::array<AxisPlanes, 3>;
ComponentPlanes component_planes(std::span<const Tri> triangles);

// Some +axis plane of one faces some -axis plane of the other, on some axis.
bool face_each_other(std::span<const Tri> a, std::span<const Tri> b);
// The same on planes computed once per component.
bool face_each_other(const ComponentPlanes& a, const ComponentPlanes& b);

// A cutter during the weld: read through its borrowed list until a corner of it moves, then
// through its own copy.
class WeldPart {
public:
    explicit WeldPart(const Soup& borrowed) : borrowed_(&borrowed) {}

    const Soup& tris() const { return owned_ ? *owned_ : *borrowed_; }
    bool owned() const { return owned_.has_value(); }
    // Copies the borrowed list on first use.
    Soup& own();
    // The part's triangles, moved out when owned.
    Soup take() &&;

private:
    const Soup* borrowed_;
    std::optional<Soup> owned_;
};

// Axis by axis (x, y, z, each on the parts as the earlier axes left them), closes every gap
// between a pair of facing coordinates that nothing else takes part in: the upper part's corners
// on the upper coordinate move onto the lower one. True when a corner moved or two planes touch
// exactly (gap 0) somewhere: in both cases the parts are worth a trial union.
bool weld_facing_planes(std::span<WeldPart> parts);

} // namespace tessik::geometry::kernel::abutting::weld
