// What the opening programs read from a host or opening item without meshing it.
#pragma once

#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"

namespace tessik::geometry::router::voids::probe {

// One extruded solid in file length units: `profile` swept from z = 0 to
// z = direction_sign x depth in the frame of `transform`.
struct ExtrudedSolidInfo {
    Profile2D profile;
    // Finite and greater than 0.
    double depth = 0.0;
    // Exactly +1.0 or -1.0.
    double direction_sign = 1.0;
    placement::Matrix transform;
    bool operator==(const ExtrudedSolidInfo&) const = default;
};

} // namespace tessik::geometry::router::voids::probe
