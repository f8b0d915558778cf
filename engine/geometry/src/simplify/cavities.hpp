// Removal of small closed shells enclosed by the largest, nearly closed shell of a mesh.
#pragma once

#include "tessik/geometry/mesh.hpp"

#include <cstdint>

namespace tessik::geometry::simplify::cavities {

struct CavityRemoval {
    std::uint32_t components = 0;
    std::uint32_t triangles = 0;
    bool operator==(const CavityRemoval&) const = default;
};

// Rewrites only `indices`: the removed shells' vertices stay unreferenced. The work is bounded:
// nothing is done for fewer than 2 or more than 10,001 components, or above 30,000,000 ray-triangle
// tests.
CavityRemoval drop_enclosed_cavities(Mesh& mesh, float tolerance);

} // namespace tessik::geometry::simplify::cavities
