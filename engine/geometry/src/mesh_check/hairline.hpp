// Tolerates open edges that are mere hairline cracks, such as T-junctions or collinear seams offset
// by a hair, as long as the coverage left uncancelled spans no more than two key cells.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::mesh_check::hairline {

inline constexpr std::size_t MAX_EDGES = 64;
inline constexpr double MAX_OFFSET_CELLS = 2.0;

// A group of nearly collinear unbalanced edges.
struct Line {
    std::vector<std::size_t> members; // ordinals in the sorted unbalanced list
    std::array<double, 3> anchor{};
    std::array<double, 3> direction{}; // unit length
};

// True for an empty list; false for more than MAX_EDGES edges.
bool hairline_closed(std::span<const UnbalancedEdge> edges);

} // namespace tessik::geometry::mesh_check::hairline
