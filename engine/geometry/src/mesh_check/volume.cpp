/*
 * Sums, over the triangles, the determinant of the three corners taken relative to a pivot, and
 * divides by six at the end. For a closed mesh the pivot cancels out except for rounding, so
 * signed_volume takes the box centre, which keeps the terms small. The single-pivot and four-pivot
 * loops must change together, since their results have to agree bit for bit.
 */
#include "mesh_check/volume.hpp"

#include <cmath>

namespace tessik::geometry::mesh_check::volume {

double signed_volume_about(const Mesh& mesh, const std::array<double, 3>& p) {
    const std::size_t n = mesh.indices.size() / 3, vertices = mesh.vertex_count();
    // A mesh whose triangles are all skipped yields 0.0 instead.
    if (n == 0) return -0.0;
    double sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        // Callers never pass an index past the vertex count; such a triangle is not read.
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
        double c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) c[i][k] = double(mesh.positions[3 * tri[i] + k]) - p[k];
        // The cross product of corners 1 and 2, dotted with corner 0 below, is six times the
        // volume of the tetrahedron on the pivot. Corners at one unit along x, y and z about the
        // origin add 1, that is 1/6 after the division.
        const double kx = c[1][1] * c[2][2] - c[1][2] * c[2][1];
        const double ky = c[1][2] * c[2][0] - c[1][0] * c[2][2];
        const double kz = c[1][0] * c[2][1] - c[1][1] * c[2][0];
        sum += c[0][0] * kx + c[0][1] * ky + c[0][2] * kz;
    }
    return sum / 6.0;
}

std::array<double, 4> signed_volumes_about(const Mesh& mesh,
                                           const std::array<std::array<double, 3>, 4>& pivots) {
    const std::size_t n = mesh.indices.size() / 3, vertices = mesh.vertex_count();
    if (n == 0) return {-0.0, -0.0, -0.0, -0.0};
    std::array<double, 4> sum{0.0, 0.0, 0.0, 0.0};
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
        double w[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) w[i][k] = double(mesh.positions[3 * tri[i] + k]);
        // The same operations in the same order as the single pivot's.
        for (std::size_t q = 0; q < 4; ++q) {
            const std::array<double, 3>& p = pivots[q];
            double c[3][3];
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) c[i][k] = w[i][k] - p[k];
            const double kx = c[1][1] * c[2][2] - c[1][2] * c[2][1];
            const double ky = c[1][2] * c[2][0] - c[1][0] * c[2][2];
            const double kz = c[1][0] * c[2][1] - c[1][1] * c[2][0];
            sum[q] += c[0][0] * kx + c[0][1] * ky + c[0][2] * kz;
        }
    }
    // Divided once after the loop; dividing each term would round differently from the single
    // pivot.
    for (double& s : sum) s /= 6.0;
    return sum;
}

double signed_volume(const Mesh& mesh) {
    std::array<double, 3> centre{0.0, 0.0, 0.0};
    if (mesh.positions.size() >= 3) {
        // NaN fails both comparisons below and so leaves the box alone.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        const std::size_t n = mesh.positions.size() / 3;
        for (std::size_t v = 0; v < n; ++v)
            for (int k = 0; k < 3; ++k) {
                const float c = mesh.positions[3 * v + k];
                if (c < lo[k]) lo[k] = c;
                if (c > hi[k]) hi[k] = c;
            }
        // Widened before adding, so two large floats cannot overflow in the sum.
        for (int k = 0; k < 3; ++k) centre[k] = (double(lo[k]) + double(hi[k])) * 0.5;
    }
    return signed_volume_about(mesh, centre);
}

} // namespace tessik::geometry::mesh_check::volume
