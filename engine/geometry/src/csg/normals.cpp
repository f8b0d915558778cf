/*
 * Gives each vertex a smooth unit normal by summing the cross products of the triangles around it
 * and scaling the sum. Existing normals are replaced, unless there are fewer than three position
 * values.
 */
#include "tessik/geometry/csg/normals.hpp"

#include <cmath>

namespace tessik::geometry::csg::normals {

void calculate_normals(Mesh& mesh) {
    if (mesh.positions.size() < 3) return;
    const std::size_t n = mesh.vertex_count();
    std::vector<double> sums(3 * n, 0.0);
    const auto& p = mesh.positions;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const std::size_t a = 3 * std::size_t(i0), b = 3 * std::size_t(i1),
                          c = 3 * std::size_t(i2);
        const double e1[3] = {double(p[b]) - double(p[a]), double(p[b + 1]) - double(p[a + 1]),
                              double(p[b + 2]) - double(p[a + 2])};
        const double e2[3] = {double(p[c]) - double(p[a]), double(p[c + 1]) - double(p[a + 1]),
                              double(p[c + 2]) - double(p[a + 2])};
        // The length is twice the triangle's area, so adding it unscaled lets large triangles
        // weigh more: perpendicular edges of 2 and 3 contribute a vector of length 6.
        const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
        for (std::size_t corner : {a, b, c})
            for (std::size_t k = 0; k < 3; ++k) sums[corner + k] += cr[k];
    }
    mesh.normals.resize(3 * n);
    for (std::size_t v = 0; v < n; ++v) {
        const double* s = &sums[3 * v];
        const double l = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        float* out = &mesh.normals[3 * v];
        // Contributions that cancel or are tiny give no usable direction, so +z stands in: a lone
        // right triangle with legs of 0.0005 sums to 2.5e-7 and lands here.
        if (l <= 1e-6) {
            out[0] = 0.0f;
            out[1] = 0.0f;
            out[2] = 1.0f;
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(s[k] / l);
    }
}

} // namespace tessik::geometry::csg::normals
