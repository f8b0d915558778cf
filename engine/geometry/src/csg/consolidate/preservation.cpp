#include "csg/consolidate/preservation.hpp"

#include <cmath>

#include "csg/consolidate/conform/open_edges.hpp"
#include "mesh/mesh_position_weld.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::preservation {

bool public_weld_closed(const Mesh& mesh) {
    if (mesh.positions.empty() || mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0)
        return false;
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    const std::size_t vertices = mesh.vertex_count();
    for (std::uint32_t i : mesh.indices)
        if (i >= vertices) return false;
    const Mesh welded = mesh::mesh_position_weld::weld_impl(mesh, false, 1e-4f);
    if (welded.indices.empty()) return false;
    struct Uses {
        std::uint8_t forward = 0;
        std::uint8_t backward = 0;
    };
    FlatMap<std::uint64_t, Uses> edges;
    edges.reserve(welded.indices.size());
    for (std::size_t t = 0; t + 2 < welded.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = welded.indices[t + k];
            const std::uint32_t b = welded.indices[t + (k + 1) % 3];
            if (a == b) continue;
            const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
            Uses& u = edges[(lo << 32) | hi];
            std::uint8_t& count = a < b ? u.forward : u.backward;
            if (++count >= 2) return false;
        }
    bool paired = true;
    edges.for_each([&](std::uint64_t, const Uses& u) {
        paired = paired && u.forward == 1 && u.backward == 1;
    });
    return paired;
}

bool signed_boundary_worse(const Mesh& candidate, const Mesh& reference) {
    for (double scale : {1000.0, 10000.0})
        if (conform::open_edges::count_open_boundary_edges_at(candidate, scale) >
            conform::open_edges::count_open_boundary_edges_at(reference, scale))
            return true;
    return false;
}

} // namespace tessik::geometry::csg::consolidate::preservation
