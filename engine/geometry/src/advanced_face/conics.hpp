// Circle and ellipse edge curves of advanced faces: the conic's frame from its placement, and the
// arc between an edge's two vertices in the edge's direction (the far end left to the caller).
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <optional>
#include <vector>

namespace tessik::geometry::advanced_face::conics {

// Origin, unit axis and unit reference direction perpendicular to it; Y = z x x completes the
// right-handed frame.
struct ConicFrame {
    Vec3d origin;
    Vec3d z{0, 0, 1};
    Vec3d x{1, 0, 0};
    bool operator==(const ConicFrame&) const = default;
};

// The frame of an IfcAxis2Placement2D/3D as its placement matrix makes it; none when the
// placement does not read.
std::optional<ConicFrame> read_axis2_placement_frame(const core::DecodedEntity& placement,
                                                     core::EntityDecoder& decoder);

// The arc from `start` towards `end`, about the conic's axis (counter-clockwise when forward):
// `start` first, then the interior points; `end` is not included. Coinciding vertices make the
// full conic. A conic without a positive size or a placement reference gives [start], so the
// edge is drawn straight; a placement that does not read gives none.
std::optional<std::vector<Vec3d>>
sample_circle_edge_curve(const core::DecodedEntity& circle, Vec3d start, Vec3d end, bool forward,
                         core::EntityDecoder& decoder, tessellation::TessellationQuality quality);
std::optional<std::vector<Vec3d>>
sample_ellipse_edge_curve(const core::DecodedEntity& ellipse, Vec3d start, Vec3d end, bool forward,
                          core::EntityDecoder& decoder, tessellation::TessellationQuality quality);

} // namespace tessik::geometry::advanced_face::conics
