#include "tessik/geometry/simplify.hpp"

#include "tessik/geometry/simplify/boxify.hpp"
#include "tessik/geometry/simplify/cavities.hpp"
#include "tessik/geometry/simplify/cluster.hpp"

#include <cmath>

namespace tessik::geometry::simplify {

namespace {

constexpr double THIN_TOLERANCE = 0.0000152587890625; // 2^-16

std::uint32_t triangles_of(const Mesh& m) { return static_cast<std::uint32_t>(m.indices.size() / 3); }

// Removes the triangles whose height over their longest edge is below `tolerance`, together with
// those with an invalid index or no extent, and repairs nothing: the drop-only mode of the thin
// triangle removal. A NaN measure keeps the triangle.
void drop_thin_triangles_only(Mesh& m, double tolerance) {
    if (m.indices.size() < 3) return;
    const std::size_t n = m.vertex_count();
    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t i[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
        if (i[0] >= n || i[1] >= n || i[2] >= n) continue;
        double p[3][3];
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t a = 0; a < 3; ++a) p[k][a] = double(m.positions[3 * std::size_t(i[k]) + a]);
        const auto dist = [&](std::size_t a, std::size_t b) {
            const double dx = p[b][0] - p[a][0], dy = p[b][1] - p[a][1], dz = p[b][2] - p[a][2];
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        double longest = std::nan("");
        for (double l : {dist(0, 1), dist(1, 2), dist(2, 0)})
            if (!std::isnan(l) && (std::isnan(longest) || l > longest)) longest = l;
        if (longest <= 0.0) continue;
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        if (std::sqrt(cx * cx + cy * cy + cz * cz) / longest < tolerance) continue;
        for (std::uint32_t v : i) m.indices[kept++] = v;
    }
    m.indices.resize(kept);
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
    if (options.cluster_ratio) {
        auto clustered =
            cluster::cluster_to_ratio(out.mesh, options.min_triangles, *options.cluster_ratio);
        out.mesh = std::move(clustered.mesh);
        out.cluster_passes = clustered.passes;
    }
    out.mesh.drop_degenerate_triangles();
    drop_thin_triangles_only(out.mesh, THIN_TOLERANCE);
    out.result_triangles = triangles_of(out.mesh);
    return out;
}

} // namespace tessik::geometry::simplify
