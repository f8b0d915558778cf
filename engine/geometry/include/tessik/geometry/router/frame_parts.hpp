// The parts of a product as the router delivers them in its frame.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::frame_parts {

struct SourcePart {
    Mesh mesh;
    // Minimum x, y, z then maximum x, y, z in the object frame.
    std::optional<std::array<float, 6>> bounds;
};

using FrameParts = std::vector<SourcePart>;

} // namespace tessik::geometry::router::frame_parts
