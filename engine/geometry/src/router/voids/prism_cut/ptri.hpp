// The prism cut's working form of a host: independent f64 triangles with a stored normal per
// corner, in the source mesh's local frame (no origin added).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::prism_cut {

struct PTri {
    // In the winding order of the source triangle.
    std::array<Vec3d, 3> corners;
    // Not necessarily of unit length.
    std::array<Vec3d, 3> normals;
};

using Box3 = std::pair<Vec3d, Vec3d>;

// Nothing when the mesh is unusable: counts that are not whole triples, an index past the
// vertices, or a non-finite coordinate in a used vertex. Never a partial list.
std::optional<std::vector<PTri>> ptris_from_mesh(const Mesh& mesh);

// Whether `ptris_from_mesh` would give a list, without making it.
bool ptris_readable(const Mesh& mesh);

// One unshared vertex per corner; the origin and the first flag byte come from the template.
Mesh mesh_from_ptris(std::span<const PTri> tris, const Mesh& template_mesh);

// Per axis the smallest and largest corner coordinate; a NaN is passed over where another
// corner has a number.
Box3 aabb(const PTri& tri);

std::vector<Box3> aabbs(std::span<const PTri> tris);
// The same into `out`, its buffer reused.
void aabbs_into(std::span<const PTri> tris, std::vector<Box3>& out);

// Room for n elements in a buffer that is written again and again as a host grows by its cuts:
// grown by an eighth more than asked, so that it is not moved to a new place (fresh pages) at
// every cut.
template <class T>
void reserve_growing(std::vector<T>& v, std::size_t n) {
    if (v.capacity() < n) v.reserve(n + n / 8);
}

// The exact bit patterns of a point: the key under which equal points meet, bit for bit.
using PointBits = std::array<std::uint64_t, 3>;
inline PointBits bits_of(const Vec3d& p) {
    return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
            std::bit_cast<std::uint64_t>(p.z)};
}

// (p1 - p0) x (p2 - p0) normalised, or (0, 0, 1) for a degenerate triangle.
Vec3d face_normal(const Vec3d& p0, const Vec3d& p1, const Vec3d& p2);

} // namespace tessik::geometry::router::voids::prism_cut
