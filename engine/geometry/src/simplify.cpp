/*
 * Reduces a mesh in optional stages and reports what was removed. The mesh becomes its bounding
 * box, or is copied unchanged when it is small, or goes through cavity removal, vertex clustering
 * and triangle cleanup in that order on one working copy. The input mesh is not modified.
 */
#include "tessik/geometry/simplify.hpp"

#include "simplify/boxify.hpp"
#include "simplify/cavities.hpp"
#include "simplify/cluster.hpp"

namespace tessik::geometry::simplify {

namespace {

// Thin triangles are removed and their neighbours are not re-split.
constexpr std::uint8_t DROP_ONLY = 0;

std::uint32_t triangles_of(const Mesh& m) {
    return static_cast<std::uint32_t>(m.indices.size() / 3);
}

} // namespace

SimplifyOutcome simplify_mesh(const Mesh& mesh, const SimplifyOptions& options) {
    SimplifyOutcome out;
    out.source_triangles = triangles_of(mesh);
    if (options.boxify) {
        out.mesh = boxify::box_from_positions_aabb(mesh);
        out.result_triangles = triangles_of(out.mesh);
        return out;
    }
    // Tested after the box case, so `boxify` also applies to meshes below `min_triangles`.
    if (mesh.positions.empty() || out.source_triangles < options.min_triangles) {
        out.mesh = mesh;
        out.result_triangles = out.source_triangles;
        out.unchanged = true;
        return out;
    }
    out.mesh = mesh;
    if (options.drop_cavities) {
        const auto removed = cavities::drop_enclosed_cavities(out.mesh, options.cavity_tolerance);
        out.cavities_dropped = removed.components;
        out.cavity_triangles_dropped = removed.triangles;
    }
    // The ratio applies to what cavity removal left: 1000 triangles less 200, with ratio 0.5 and a
    // small `min_triangles`, aim for 400.
    if (options.cluster_ratio) {
        auto clustered =
            cluster::cluster_to_ratio(out.mesh, options.min_triangles, *options.cluster_ratio);
        out.mesh = std::move(clustered.mesh);
        out.cluster_passes = clustered.passes;
    }
    out.mesh.drop_degenerate_triangles();
    out.mesh.drop_thin_triangles_inner(DROP_ONLY, Mesh::THIN_TRIANGLE_TOLERANCE);
    out.result_triangles = triangles_of(out.mesh);
    return out;
}

} // namespace tessik::geometry::simplify
