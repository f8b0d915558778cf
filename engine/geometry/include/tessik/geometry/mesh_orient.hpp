// Outward orientation of closed shells: rewinds the triangles of every closed, consistently
// orientable component so that it bounds its volume from outside (a cavity, from inside), and
// leaves open or non-orientable components as they came. Only `indices` change.
#pragma once

#include <cstdint>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh_orient {

struct OrientVerdict {
    std::uint32_t components = 0; // edge-connected components, open ones included
    bool flipped = false;         // at least one triangle was reversed
    bool all_closed = false;
    bool all_orientable = false;

    // components in the low 32 bits, then one byte per flag in field order.
    constexpr std::uint64_t to_word() const {
        return std::uint64_t(components) | (std::uint64_t(flipped) << 32) |
               (std::uint64_t(all_closed) << 40) | (std::uint64_t(all_orientable) << 48);
    }
    static constexpr OrientVerdict from_word(std::uint64_t w) {
        return {std::uint32_t(w), ((w >> 32) & 0xff) != 0, ((w >> 40) & 0xff) != 0,
                ((w >> 48) & 0xff) != 0};
    }
    bool operator==(const OrientVerdict&) const = default;
};

// Vertices are matched on a grid of 1e-5 mesh units for adjacency and volumes only. A mesh with
// fewer than 6 indices, positions not in triples or an index out of range is refused: the zero
// verdict, mesh untouched. Re-entry on one thread stops the program (its scratch is in use).
OrientVerdict orient_mesh_outward_verdict(Mesh& mesh);

} // namespace tessik::geometry::mesh_orient
