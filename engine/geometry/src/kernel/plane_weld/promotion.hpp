// Welding of operand vertices onto the nearly coincident faces of the other operand, so that the
// arrangement sees touching faces as coplanar. A pass proposes, for every corner of the moving
// operand that lies within the weld band of a host face plane, an exact target on that plane,
// reviews the proposals against the planes the corner already shares exactly with the host, and
// commits the survivors; the moving operand is written only at the commit, so a refused pass
// leaves it bit for bit as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/broadphase.hpp"
#include "kernel/plane_weld/selection.hpp"
#include "kernel/soup.hpp"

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

// In place, every operand against all the others, in passes (at most four) until a pass moves
// nothing. Unions use this.
void promote_operands_mutually(std::vector<Soup>& operands);
// In place, the cutter's vertices onto the host's faces; the number of corners moved.
std::size_t promote_cutter_verts_onto_host_faces(Soup& cutter, const Soup& host);
// As above, plus commit guards that protect the host's connectivity: a move is rejected if it would
// weld a corner onto a host face not connected to the faces the corner lies on, or tear a shared
// crease apart. If the budget trips inside a guard, the whole pass is refused: it returns 0 and
// moves nothing.
std::size_t promote_subtract_cutter_onto_host_faces(Soup& cutter, const Soup& host);

namespace promotion {

// One promotion pass of `moving` onto `host`: the plain variant, or with `subtract` the variant
// that runs the commit guards. The number of corners whose position changed; the caller reads
// the budget's tripped state afterwards.
template <bool subtract>
std::size_t promote(std::span<Tri> moving, std::span<const Tri> host);

extern template std::size_t promote<false>(std::span<Tri>, std::span<const Tri>);
extern template std::size_t promote<true>(std::span<Tri>, std::span<const Tri>);

// Whether every host triangle whose plane holds `at` exactly and into which `at` projects also
// holds `c` on its plane and under its projection. `host_boxes` is the box hierarchy of `host`;
// `near` is scratch.
bool keeps_host_incidences(const Point3& at, const Point3& c, std::span<const Tri> host,
                           const broadphase::LazyBvh& host_boxes, std::vector<std::uint32_t>& near);

} // namespace promotion

} // namespace tessik::geometry::kernel::plane_weld
