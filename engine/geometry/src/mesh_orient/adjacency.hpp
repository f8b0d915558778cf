// Edge adjacency of welded triangles: only an edge used by exactly two half-edges links its two
// triangles. Half-edge 3t + k runs from corner k to corner k + 1 of triangle t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::mesh_orient::adjacency {

// State of one undirected edge while the table is built.
struct EdgeSlot {
    std::uint64_t first = 0; // first half-edge to reach the edge
    std::uint8_t uses = 0;   // 0 new, 1 one half-edge, 2 paired, 3 dead (three or more)
};

using EdgeMap = FlatMap<std::uint64_t, EdgeSlot>;

// Partner entries are as narrow as the half-edge count allows; all ones means no partner.
template <class P>
inline constexpr P NO_PARTNER = std::numeric_limits<P>::max();

// Fills `partner` (one entry per half-edge of `welded`, three welded ids per triangle) and
// leaves degenerate half-edges, boundary edges and edges used three or more times unpaired.
template <class P>
void build(std::span<const std::uint32_t> welded, EdgeMap& edges, std::vector<P>& partner) {
    partner.assign(welded.size(), NO_PARTNER<P>);
    const std::size_t n = welded.size() / 3;
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = welded[3 * t + k], b = welded[3 * t + (k + 1) % 3];
            if (a == b) continue;
            const std::uint64_t key =
                a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
            const std::size_t he = 3 * t + k;
            EdgeSlot& slot = edges[key];
            switch (slot.uses) {
            case 0:
                slot.first = he;
                slot.uses = 1;
                break;
            case 1:
                partner[slot.first] = static_cast<P>(he);
                partner[he] = static_cast<P>(slot.first);
                slot.uses = 2;
                break;
            case 2: {
                const std::size_t second = partner[slot.first];
                partner[slot.first] = NO_PARTNER<P>;
                partner[second] = NO_PARTNER<P>;
                slot.uses = 3;
                break;
            }
            default: break;
            }
        }
    }
}

} // namespace tessik::geometry::mesh_orient::adjacency
