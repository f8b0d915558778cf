// The product control's settings that callers pass in.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessik::geometry::program::product {

// How thin triangles are removed when a product's output is finished; the value is what callers
// pass.
enum class SliverMode : std::uint8_t {
    // Thin triangles removed, then the T-junctions they leave are split.
    Repair = 0,
    // Thin triangles removed without repair.
    Plain = 1,
    // Only the T-junctions of removed triangles with exactly collinear corners are split.
    CollinearRepair = 2,
};

std::string_view sliver_mode_name(SliverMode mode);
// The removal mode of the thin-triangle removal that each sliver mode applies.
std::uint8_t removal_mode(SliverMode mode);
// A host with openings finishes with collinear repair, any other product with repair.
constexpr SliverMode sliver_mode_for_host(bool has_openings) {
    return has_openings ? SliverMode::CollinearRepair : SliverMode::Repair;
}

} // namespace tessik::geometry::program::product
