// Welding of operand vertices onto the nearly coincident faces of the other operand, so that the
// arrangement sees touching faces as coplanar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessik/geometry/kernel/plane_weld/selection.hpp"
#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld {

// One proposed move of one corner of the moving operand. It is live while `target` is present;
// exactly one of `lift_face` (the target came from the exact lift onto the selected face) and
// `axis_face` (it came from the axis fallback) is set. The faces belong to the pass's face list.
struct WeldProposal {
    std::optional<Point3> target;
    // For the axis fallback: the axis-plane foot before the axis rescue.
    std::optional<Point3> axis_foot;
    std::size_t triangle = 0;
    std::uint8_t corner = 0;
    // The corner's position when the pass began.
    Point3 source{};
    // The signed offset of `source` against the selected face.
    double plane_offset = 0.0;
    const selection::Face* lift_face = nullptr;
    const selection::Face* axis_face = nullptr;
};

// In place, every operand against every other.
void promote_operands_mutually(std::vector<Soup>& operands);
// In place, the cutter's vertices onto the host's faces.
void promote_cutter_verts_onto_host_faces(Soup& cutter, const Soup& host);
void promote_subtract_cutter_onto_host_faces(Soup& cutter, const Soup& host);

} // namespace tessik::geometry::kernel::plane_weld
