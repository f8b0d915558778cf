// TEMPORARY: the face-bound readers that the edge-loop work provides; removed on merge.
#pragma once

#include <optional>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::advanced_face::pending {

// A distinct type from bounds::FaceBounds despite the same two members, so values of one do not
// convert to the other, and this one has no equality operator.
struct FaceBounds {
    std::optional<std::vector<Vec3d>> outer;
    std::vector<std::vector<Vec3d>> holes;
};

// Failure arrives as an error with text, apart from a successful but empty list.
Result<std::vector<FaceBounds>> face_regions(const core::DecodedEntity& face,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality);
// Takes the face's record, not a loop's, and returns one point list.
Result<std::vector<Vec3d>>
extract_edge_loop_points_for_bounds(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                    tessellation::TessellationQuality quality);
// Absence is the only failure signal here, unlike the two readers above.
std::optional<std::vector<Vec3d>> sample_curve_polyline(const core::DecodedEntity& curve,
                                                        core::EntityDecoder& decoder,
                                                        tessellation::TessellationQuality quality);

} // namespace tessik::geometry::advanced_face::pending
