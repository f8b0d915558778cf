// Column helpers shared by the index builders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessik::core::index_columns {

// Equal neighbours fail, so true also means no duplicates; empty and one-element columns pass.
inline bool strictly_ascending(std::span<const std::uint32_t> ids) {
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i - 1] >= ids[i]) return false;
    return true;
}

// The result owns its values and stays valid after the viewed column is gone.
inline std::vector<std::uint32_t> copy_of(std::span<const std::uint32_t> column) {
    return std::vector<std::uint32_t>(column.begin(), column.end());
}

} // namespace tessik::core::index_columns
