// Profile regions: the 2D areas that extrusions, revolutions and sweeps carry.
#pragma once

#include <vector>

#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::profile {

// One region in profile coordinates (file length units). Rings are closed implicitly: the last
// point connects back to the first.
struct Profile2D {
    std::vector<Vec2d> outer;
    // In the order they were added.
    std::vector<std::vector<Vec2d>> holes;

    void add_hole(std::vector<Vec2d> hole) { holes.push_back(std::move(hole)); }
    bool operator==(const Profile2D&) const = default;
};

} // namespace tessik::geometry::profile

namespace tessik::geometry {
using profile::Profile2D;
}
