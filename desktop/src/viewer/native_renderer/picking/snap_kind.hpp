// What a snapped point is: a feature vertex, a point on a feature edge, or the face itself; and
// the scene-space rule that snaps a ray hit within a tolerance, preferring a feature vertex over
// a feature edge over the face, so that the diagonals of flat faces are never snapped to.
#pragma once

#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <cstdint>
#include <string_view>

namespace quovix::native_renderer {

enum class SnapKind : std::uint8_t { Vertex = 0, Edge = 1, Face = 2 };

// "Vertex", "Edge", "Face".
std::string_view snap_kind_text(SnapKind kind);

struct SnappedPoint {
    Vec3f point{};
    SnapKind kind = SnapKind::Face;
};

// The hit snapped within `tolerance` (scene units): a hit without a normal is a `Vertex` at its
// point; else the nearest corner touching a feature edge, else the nearest point of a feature
// edge, else the face at the hit point. Ties keep the earlier corner or edge.
SnappedPoint snap_to_features(const SceneHit& hit, float tolerance);

} // namespace quovix::native_renderer
