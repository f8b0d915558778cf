/*
 * Answers requests for face bounds, edge loops and curve samples with a fixed failure, without
 * looking at the arguments.
 */
#include "boundary_pending.hpp"

namespace tessik::geometry::advanced_face::pending {

Result<std::vector<FaceBounds>> face_regions(const core::DecodedEntity&, core::EntityDecoder&,
                                             tessellation::TessellationQuality) {
    // An error rather than an empty list, which would read as a face that has no regions.
    return std::unexpected(Error::geometry("face bounds are not read yet"));
}
Result<std::vector<Vec3d>> extract_edge_loop_points_for_bounds(const core::DecodedEntity&,
                                                               core::EntityDecoder&,
                                                               tessellation::TessellationQuality) {
    return std::unexpected(Error::geometry("edge loops are not read yet"));
}
std::optional<std::vector<Vec3d>> sample_curve_polyline(const core::DecodedEntity&,
                                                        core::EntityDecoder&,
                                                        tessellation::TessellationQuality) {
    // No reason travels with this result; a caller learns only that there is no polyline.
    return std::nullopt;
}

} // namespace tessik::geometry::advanced_face::pending
