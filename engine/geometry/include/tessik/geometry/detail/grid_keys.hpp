// Integer keys of grid cells and of undirected edges, as the flat maps of the mesh utilities use
// them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessik::geometry::detail {

// A cell of an integer grid, a quantised point.
using GridKey = std::array<std::int64_t, 3>;

// The key of the undirected edge between two vertex ids: smaller id high, larger id low.
inline std::uint64_t undirected_edge_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

} // namespace tessik::geometry::detail
