/*
 * Rates each triangle by its longest side over the height onto it, computed in double from squared
 * side lengths and the cross product, and keeps a count and a maximum.
 */
#include "mesh_check/shape.hpp"

#include <cmath>

namespace tessik::geometry::mesh_check::shape {

std::pair<std::uint64_t, double> triangle_shape(const Mesh& mesh) {
    std::uint64_t slivers = 0;
    double worst = 0.0;
    const std::size_t n = mesh.indices.size() / 3, vertices = mesh.vertex_count();
    const auto at = [&](std::uint32_t v, int k) { return double(mesh.positions[3 * v + k]); };
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
        double ab[3], ac[3], bc[3];
        for (int k = 0; k < 3; ++k) {
            ab[k] = at(tri[1], k) - at(tri[0], k);
            ac[k] = at(tri[2], k) - at(tri[0], k);
            bc[k] = at(tri[2], k) - at(tri[1], k);
        }
        const double nx = ab[1] * ac[2] - ab[2] * ac[1];
        const double ny = ab[2] * ac[0] - ab[0] * ac[2];
        const double nz = ab[0] * ac[1] - ab[1] * ac[0];
        const double n2 = nx * nx + ny * ny + nz * nz;
        // Leaves out only an exactly zero area, which would divide by zero; nearly flat triangles
        // stay and give large ratios.
        if (n2 == 0.0) continue;
        const double l_ab = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        const double l_ac = ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2];
        const double l_bc = bc[0] * bc[0] + bc[1] * bc[1] + bc[2] * bc[2];
        // The cross product's length is side times height: a side of 100 with height 1 gives 10000
        // / 100 = 100, a sliver.
        const double longest = std::fmax(l_ab, std::fmax(l_ac, l_bc));
        // |longest side|^2 / |n| = longest side / height onto it.
        const double ratio = longest / std::sqrt(n2);
        // A ratio of exactly 50 is not counted, and NaN fails both comparisons.
        if (ratio > SLIVER_RATIO) ++slivers;
        if (ratio > worst) worst = ratio;
    }
    return {slivers, worst};
}

} // namespace tessik::geometry::mesh_check::shape
