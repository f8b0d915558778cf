/*
 * Converts between an indexed float mesh and a list of independent double triangles, and bounds
 * those triangles with boxes. Reading checks indices and positions but takes stored normals as
 * they are; writing makes up for that by normalising each one or replacing it with the face
 * normal.
 */
#include "router/voids/prism_cut/ptri.hpp"

#include <cmath>
#include <limits>

namespace tessik::geometry::router::voids::prism_cut {

Vec3d face_normal(const Vec3d& p0, const Vec3d& p1, const Vec3d& p2) {
    const Vec3d n = cross(p1 - p0, p2 - p0);
    const double len = length(n);
    // The length is twice the triangle's area; dividing by one that is tiny or not finite would
    // give a meaningless direction.
    if (!std::isfinite(len) || len < 1e-12) return {0.0, 0.0, 1.0};
    return n * (1.0 / len);
}

bool ptris_readable(const Mesh& mesh) {
    if (mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0) return false;
    const std::size_t vertices = mesh.positions.size() / 3;
    // Goes by the indices, so a vertex that no triangle uses may hold non-finite values without
    // making the mesh unreadable.
    for (const std::uint32_t i : mesh.indices) {
        if (i >= vertices) return false;
        const float* p = mesh.positions.data() + 3 * std::size_t(i);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    }
    return true;
}

std::optional<std::vector<PTri>> ptris_from_mesh(const Mesh& mesh) {
    if (!ptris_readable(mesh)) return std::nullopt;
    std::vector<PTri> out;
    if (mesh.indices.empty()) return out;
    // Stored normals count only when there is one for each position; otherwise the three corners
    // of a triangle share its face normal.
    const bool normals = mesh.normals.size() == mesh.positions.size();
    out.reserve(mesh.indices.size() / 3);
    const auto read = [](const std::vector<float>& v, std::uint32_t i) {
        return Vec3d{double(v[3 * i]), double(v[3 * i + 1]), double(v[3 * i + 2])};
    };
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        PTri tri;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = mesh.indices[t + k];
            tri.corners[k] = read(mesh.positions, i);
            if (normals) tri.normals[k] = read(mesh.normals, i);
        }
        if (!normals) {
            const Vec3d n = face_normal(tri.corners[0], tri.corners[1], tri.corners[2]);
            tri.normals = {n, n, n};
        }
        out.push_back(tri);
    }
    return out;
}

Mesh mesh_from_ptris(std::span<const PTri> tris, const Mesh& template_mesh) {
    Mesh out = Mesh::with_capacity(tris.size() * 3, tris.size() * 3);
    out.origin = template_mesh.origin;
    out.in_rtc_frame = template_mesh.in_rtc_frame;
    // No two corners share a vertex in the result, so this flag is reset and not taken from the
    // template.
    out.welded = 0;
    for (const PTri& tri : tris) {
        const Vec3d face = face_normal(tri.corners[0], tri.corners[1], tri.corners[2]);
        for (int k = 0; k < 3; ++k) {
            const Vec3d& p = tri.corners[k];
            Vec3d n = tri.normals[k];
            const double len = length(n);
            // A stored normal of (0, 0, 2) is written as (0, 0, 1); one of zero or non-finite
            // length gives way to the face normal.
            n = (std::isfinite(len) && len >= 1e-12) ? n * (1.0 / len) : face;
            out.add_vertex({p.x, p.y, p.z}, {n.x, n.y, n.z});
        }
    }
    for (std::size_t i = 0; i < tris.size() * 3; ++i)
        out.indices.push_back(static_cast<std::uint32_t>(i));
    return out;
}

Box3 aabb(const PTri& tri) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // The first number met replaces the NaN. An axis without a number in any corner stays NaN
        // in both bounds.
        lo[k] = std::numeric_limits<double>::quiet_NaN();
        hi[k] = lo[k];
    }
    for (const Vec3d& p : tri.corners) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            // fmin/fmax pass over a NaN operand when the other is a number.
            lo[k] = std::fmin(lo[k], c[k]);
            hi[k] = std::fmax(hi[k], c[k]);
        }
    }
    return {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
}

std::vector<Box3> aabbs(std::span<const PTri> tris) {
    std::vector<Box3> out;
    out.reserve(tris.size());
    aabbs_into(tris, out);
    return out;
}

// Box i belongs to triangle i. Clearing keeps the buffer's capacity, so repeated calls allocate
// only when the list has outgrown it.
void aabbs_into(std::span<const PTri> tris, std::vector<Box3>& out) {
    out.clear();
    reserve_growing(out, tris.size());
    for (const PTri& t : tris) out.push_back(aabb(t));
}

} // namespace tessik::geometry::router::voids::prism_cut
