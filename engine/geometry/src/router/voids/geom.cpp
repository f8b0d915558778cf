/*
 * Two independent helpers for void meshes: one relates a rotated frame to the host's axes and
 * carries meshes back out of it, the other removes thin triangles. The removal is conditional for
 * a cut result but unconditional for a single opening.
 */
#include "router/voids/geom.hpp"

#include <cmath>

#include "exact_topology.hpp"

namespace tessik::geometry::router::voids {

namespace frame_rotate {

// For each component a, finds the one vector that carries it, with its sign. The vectors (0, 1,
// 0), (-1, 0, 0), (0, 0, 1) give {1, -1}, {0, 1}, {2, 1}.
std::optional<SignedPermutation> signed_permutation_map(const std::array<Vec3, 3>& vectors,
                                                        double tol) {
    SignedPermutation map{};
    std::array<bool, 3> taken{};
    for (std::size_t a = 0; a < 3; ++a) {
        std::size_t j = 0;
        for (std::size_t i = 1; i < 3; ++i)
            if (std::abs(vectors[i][a]) > std::abs(vectors[j][a])) j = i;
        double second = 0.0;
        for (std::size_t i = 0; i < 3; ++i)
            if (i != j) second = std::max(second, std::abs(vectors[i][a]));
        const double largest = std::abs(vectors[j][a]);
        // `taken` stops two components from claiming the same vector, which would not be a
        // permutation.
        if (!(second <= tol) || !(largest >= 1.0 - tol) || taken[j]) return std::nullopt;
        taken[j] = true;
        map[a] = {j, vectors[j][a] > 0.0 ? 1.0 : -1.0};
    }
    return map;
}

Mesh rotate_mesh_from_frame(const Mesh& mesh, const std::array<Vec3, 3>& axes, const Vec3& origin) {
    // Sums the axes weighted by x, y and z, which undoes a projection onto them when they are
    // orthonormal.
    auto rotate = [&](double x, double y, double z) -> Vec3 {
        return {x * axes[0][0] + y * axes[1][0] + z * axes[2][0],
                x * axes[0][1] + y * axes[1][1] + z * axes[2][1],
                x * axes[0][2] + y * axes[1][2] + z * axes[2][2]};
    };
    auto rotate_all = [&](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i + 2 < in.size(); i += 3) {
            const Vec3 r = rotate(in[i], in[i + 1], in[i + 2]);
            for (std::size_t k = 0; k < 3; ++k) out[i + k] = static_cast<float>(r[k]);
        }
        return out;
    };
    Mesh out;
    out.positions = rotate_all(mesh.positions);
    out.normals = rotate_all(mesh.normals);
    out.indices = mesh.indices;
    // The mesh origin is rotated and offset in double, apart from the f32 positions, which are
    // only rotated.
    const Vec3 moved = rotate(mesh.origin[0], mesh.origin[1], mesh.origin[2]);
    out.origin = {origin[0] + moved[0], origin[1] + moved[1], origin[2] + moved[2]};
    out.welded = mesh.welded;
    return out;
}

} // namespace frame_rotate

namespace hygiene {

void clean_void_output(Mesh& mesh) {
    // A strictly closed mesh is left alone, because removing triangles could open it.
    if (mesh.needs_degenerate_cleanup() && !exact_topology::strict_closed_mesh(mesh))
        mesh.drop_thin_triangles_inner(1, std::exp2(-16.0));
}

std::optional<Mesh> clean_opening_item(Mesh mesh, std::uint8_t mode) {
    if (mesh.positions.empty()) return std::nullopt;
    // Modes 0 and 1 swap, 2 stays, and 3 or more pass through unchanged.
    static constexpr std::array<std::uint8_t, 3> translated = {1, 0, 2};
    mesh.drop_thin_triangles_inner(mode < 3 ? translated[mode] : mode, std::exp2(-16.0));
    if (mesh.indices.empty()) return std::nullopt;
    return mesh;
}

} // namespace hygiene

} // namespace tessik::geometry::router::voids
