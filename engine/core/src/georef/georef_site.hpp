// The legacy location of an IfcSite: RefLatitude and RefLongitude in degrees, RefElevation.
#pragma once

#include <cstdint>
#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/core/error.hpp"

namespace tessik::core::georef::georef_site {

struct SiteRefLocation {
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    double elevation = 0.0; // as written; 0.0 when absent
    bool operator==(const SiteRefLocation&) const = default;
};

// The site's location; absent when its latitude or longitude is not a usable compound angle.
// A zero angle written with a "-0" component comes out as -0.0 degrees. Decode errors (an id
// missing from the index among them) are returned unchanged.
Result<std::optional<SiteRefLocation>> site_ref_location(EntityDecoder& decoder,
                                                         std::uint32_t site_id);

} // namespace tessik::core::georef::georef_site
