// The bounds of a face read as 3D point loops and sorted into regions (an outer loop with its
// holes), ready to be triangulated on the face's surface.
#pragma once

#include "processors/capture.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::advanced_face::bounds {

using processors::bounds::note_face_refused;

// One region. A region without an outer loop yields nothing downstream.
struct FaceBounds {
    std::optional<std::vector<Vec3d>> outer;
    std::vector<std::vector<Vec3d>> holes;
    bool operator==(const FaceBounds&) const = default;
};

struct BoundLoop {
    core::DecodedEntity bound;
    core::DecodedEntity loop;
};

// The regions of a face (attribute 0, Bounds). With one IfcFaceOuterBound it is one region with
// every other loop as a hole; without one the loop of greatest projected area is the outer
// loop; when every bound is an outer bound, coplanar loops are composed by containment into
// several regions. A loop that does not read refuses the face (its type noted) rather than
// losing a hole.
Result<std::vector<FaceBounds>> face_regions(const core::DecodedEntity& face,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality);

// The bound record an element of the face's Bounds names, and the loop record it bounds; every
// failure notes the face's type as refused first.
Result<BoundLoop> resolve_bound_loop(const core::DecodedEntity& face,
                                     const core::AttributeValue& element,
                                     core::EntityDecoder& decoder);

// The loop's area projected on its own polygon plane (>= 0).
double projected_area(std::span<const Vec3d> loop);

// A point strictly inside the polygon when a horizontal scan line finds an inside stretch;
// otherwise the first vertex.
Vec2d interior_point_2d(std::span<const Vec2d> loop);

} // namespace tessik::geometry::advanced_face::bounds
