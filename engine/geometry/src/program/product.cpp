/*
 * Translates a sliver mode into its name and into the number for removal, with CollinearRepair (2)
 * also serving as the fallback for a value outside the enum.
 */
#include "tessik/geometry/program/product.hpp"

namespace tessik::geometry::program::product {

std::string_view sliver_mode_name(SliverMode mode) {
    switch (mode) {
    case SliverMode::Repair:
        return "Repair";
    case SliverMode::Plain:
        return "Plain";
    case SliverMode::CollinearRepair:
        break;
    }
    return "CollinearRepair";
}

std::uint8_t removal_mode(SliverMode mode) {
    switch (mode) {
    case SliverMode::Repair:
        return 1;
    case SliverMode::Plain:
        return 0;
    case SliverMode::CollinearRepair:
        break;
    }
    return 2;
}

} // namespace tessik::geometry::program::product
