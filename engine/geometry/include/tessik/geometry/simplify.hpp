// Cheap stand-ins for an element's mesh in simplified display: either the box of its positions, or
// a reduced copy with small enclosed inner shells taken out and vertices merged per cell of a
// coarse grid until only the target fraction of triangles is left, followed by a sweep of
// degenerate and thin triangles. The input mesh stays untouched.
#pragma once

#include "tessik/geometry/mesh.hpp"

#include <cstdint>
#include <optional>

namespace tessik::geometry::simplify {

struct SimplifyOptions {
    // When present, cluster to this fraction of the triangle count.
    std::optional<float> cluster_ratio;
    // Meshes with fewer triangles come back unchanged; also the least target of clustering.
    std::uint32_t min_triangles = 32;
    // Weld cell of the cavity analysis.
    float cavity_tolerance = 0.000001f;
    bool drop_cavities = false;
    // Replace the mesh by its box; overrides everything else.
    bool boxify = false;
};

struct SimplifyOutcome {
    Mesh mesh;
    std::uint32_t source_triangles = 0;
    std::uint32_t result_triangles = 0;
    std::uint32_t cavities_dropped = 0;
    std::uint32_t cavity_triangles_dropped = 0;
    std::uint32_t cluster_passes = 0;
    // The input was returned as it was.
    bool unchanged = false;
};

SimplifyOutcome simplify_mesh(const Mesh& mesh, const SimplifyOptions& options);

} // namespace tessik::geometry::simplify
