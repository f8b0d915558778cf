// The axis-aligned faces of the moving operand through each of its vertices. A weld that moves a
// vertex off such a plane would tilt that face; the alternative target keeps those coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "kernel/near_band.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld {

struct SourceAxes {
    // Canonical vertex key -> bit k set when the vertex lies on a k-constant face of the
    // operand (faces that are degenerate or needles, in f64 or in f32, do not count).
    std::unordered_map<RawKey, std::uint8_t, RawKeyHash> masks;

    static SourceAxes create(std::span<const Tri> triangles);

    // The target with each coordinate that a source face holds constant put back to the
    // source's, where the face triangle is parallel to that axis; none when that changes
    // nothing, leaves the 2^-36 grid or leaves the face's plane, or when the target is already
    // a host vertex or the source is not a vertex of the operand.
    std::optional<Point3> candidate(const Point3& source, const Point3& target,
                                    const Tri& face_triangle, const RawKeySet& K) const;
};

} // namespace tessik::geometry::kernel::plane_weld
