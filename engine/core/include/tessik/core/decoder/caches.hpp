// Side-index caches of the entity decoder that the decoders of one run share: built at most
// once, on first demand, by whichever decoder asks first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tessik/core/id_map.hpp"
#include "tessik/core/once_cell.hpp"

namespace tessik::core::decoder {

// Grid-axis owners and site placements, shared by reference counting between the decoders of
// one run (and carried by the columnar and dense entity indexes).
struct GridAxisIndex {
    // The ObjectPlacement ids of the file's IfcSite records, in site order.
    OnceCell<std::vector<std::uint32_t>> site_placement_ids;
    // IfcGridAxis express id -> the IfcGrid that lists it first.
    OnceCell<IdMap<std::uint32_t>> axis_owners;
};

// Representation item id -> the IfcStyledItem ids that style it, in file order.
using StyledItemMap = IdMap<std::vector<std::uint32_t>>;
// The built styled-item inverse index, or the text of the failure that stopped its build.
using StyledItemIndex = std::expected<StyledItemMap, std::string>;
using StyledItemCell = OnceCell<StyledItemIndex>;

} // namespace tessik::core::decoder

namespace tessik::core {
using decoder::GridAxisIndex;
} // namespace tessik::core
