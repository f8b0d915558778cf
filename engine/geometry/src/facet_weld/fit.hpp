// The facet record of the near-coplanar weld and the plane fit that proposes new positions.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tessik::geometry::facet_weld {

using Vec3 = std::array<double, 3>;

struct Facet {
    std::array<std::size_t, 3> vertices{}; // welded ids, in the triangle's order
    Vec3 normal{};                         // unit normal, relative to the working origin
    double offset = 0.0;                   // normal . corner a
    double weight = 0.0;                   // twice the area
};

// Per welded id, the positions proposed for it (origin-relative mesh coordinates).
using Proposals = std::vector<std::vector<Vec3>>;

} // namespace tessik::geometry::facet_weld

namespace tessik::geometry::facet_weld::fit {

// Fits one plane to the patch (area-weighted, normals aligned to `reference`) and proposes the
// projection of every welded corner within MAX_MOVE of it. Does nothing for fewer than two
// facets or a degenerate sum.
void project_component(std::span<const Facet> facets, std::span<const std::size_t> patch,
                       const Vec3& reference, std::span<const Vec3> welded, const Vec3& origin,
                       Proposals& proposals);

} // namespace tessik::geometry::facet_weld::fit
