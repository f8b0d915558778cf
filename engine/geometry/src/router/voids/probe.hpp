// What the opening programs read from a host or opening item without meshing it.
#pragma once

#include <vector>

#include "tessik/core/schema_gen.hpp"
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

// What the opening program builds an opening's cutter from: the items of every admitted
// representation (representations in model order, items in list order), and the element's
// placement in the router's frame with its translation in metres. An element without a
// representation has no items and the identity placement.
struct OpeningProbeSource {
    std::vector<core::DecodedEntity> items;
    // The identity by default.
    geometry::placement::Matrix placement;
};

} // namespace tessik::geometry::router::voids::probe
