// One 2D profile region: an outer ring and hole rings of f64 points in file length units, the
// form in which every profile definition enters extrusion, revolution and sweeps.
#pragma once

#include "tessik/geometry/vec.hpp"

#include <vector>

namespace tessik::geometry::profile {

// Rings are closed implicitly. Parametric rings never repeat their first point, their outer
// ring runs counter-clockwise and hollow-section holes clockwise; rings sampled from curves keep
// the sampled order and may end on their first point.
struct Profile2D {
    std::vector<Vec2d> outer;
    std::vector<std::vector<Vec2d>> holes;

    void add_hole(std::vector<Vec2d> ring) { holes.push_back(std::move(ring)); }

    bool operator==(const Profile2D&) const = default;
};

} // namespace tessik::geometry::profile

namespace tessik::geometry {
using profile::Profile2D;
}
