#include "csg/consolidate/preservation.hpp"

#include <cmath>

#include "csg/consolidate/conform/open_edges.hpp"
#include "mesh/edge_runs.hpp"
#include "mesh/mesh_position_weld.hpp"

namespace tessik::geometry::csg::consolidate::preservation {

bool public_weld_closed(const Mesh& mesh) {
    if (mesh.positions.empty() || mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0)
        return false;
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    const std::size_t vertices = mesh.vertex_count();
    for (std::uint32_t i : mesh.indices)
        if (i >= vertices) return false;
    // Only the welded triangles' corners are read: the welded mesh itself, a copy of the
    // positions and normals of every mesh a consolidation weighs, is not made.
    std::size_t welded_vertices = 0;
    const std::vector<std::uint32_t> corners =
        mesh::mesh_position_weld::welded_corners(mesh, 1e-4f, welded_vertices);
    if (corners.empty()) return false;
    // Closed when every edge runs once each way; the weld leaves no side from a vertex to
    // itself.
    const auto sides = [&](auto&& side) {
        for (std::size_t t = 0; t + 2 < corners.size(); t += 3)
            for (int k = 0; k < 3; ++k) side(corners[t + k], corners[t + (k + 1) % 3]);
    };
    edge_runs::Scratch scratch;
    return edge_runs::for_each_edge(
        welded_vertices, sides,
        [](std::uint32_t, std::uint32_t, std::uint32_t up, std::uint32_t down) {
            return up == 1 && down == 1;
        },
        scratch);
}

bool signed_boundary_worse(const Mesh& candidate, const Mesh& reference) {
    for (double scale : {1000.0, 10000.0})
        if (conform::open_edges::count_open_boundary_edges_at(candidate, scale) >
            conform::open_edges::count_open_boundary_edges_at(reference, scale))
            return true;
    return false;
}

} // namespace tessik::geometry::csg::consolidate::preservation
