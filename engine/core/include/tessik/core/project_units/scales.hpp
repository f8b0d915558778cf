// The units of one file, resolved once and handed to every decoder of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessik::core::decoder {
class EntityDecoder;
}

namespace tessik::core::project_units::scales {

struct UnitScales {
    // The IfcProject record the units were read from.
    std::optional<std::uint32_t> project_id;
    // The IfcMeasureWithUnit whose value is not a positive finite number; geometry in this
    // file's length unit must be refused (the length scale is then +infinity when the value
    // overflowed, else 1.0, and is not to be used).
    std::optional<std::uint32_t> refused_length_factor;
    double length_scale = 1.0;
    double plane_angle_factor = 1.0;

    // Tries the given decoder first; scans the whole file into a temporary index only when a
    // factor cannot be decided without following records that decoder may not know. Nothing
    // is cached in `decoder`.
    static UnitScales resolve(std::string_view bytes, std::optional<std::uint32_t> project_id,
                              decoder::EntityDecoder& decoder);
};

} // namespace tessik::core::project_units::scales

namespace tessik::core {
using project_units::scales::UnitScales;
}
