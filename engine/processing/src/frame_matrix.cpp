#include "tessik/processing/frame_matrix.hpp"

#include <span>

#include "site_local.hpp"

namespace tessik::processing {

std::array<double, 16> native_to_baked(const MeshFrame& frame) {
    if (const auto* site = std::get_if<SiteFrame>(&frame.value)) {
        // The payload's elements 12 to 14 are the offset; the site rotation is in 0 to 10.
        const std::array<double, 3> offset{site->payload[12], site->payload[13], site->payload[14]};
        return native_to_baked(0, std::span<const double>(site->payload), offset);
    }
    if (const auto* shift = std::get_if<OffsetFrame>(&frame.value))
        return native_to_baked(1, std::nullopt, shift->offset);
    return native_to_baked(2, std::nullopt, {0.0, 0.0, 0.0});
}

} // namespace tessik::processing
