/*
 * Writes the pieces of a prism into a mesh and places the finished result. Caps and walls append
 * to whatever the mesh already holds, each numbering its indices from the vertex count it finds,
 * so they can be called in any order and repeatedly. Normals and triangle winding are chosen
 * together, and the transform keeps them in step.
 */
#include "extrusion_generic.hpp"

#include "math/normals.hpp"
#include "tessik/geometry/profile.hpp"

#include <cmath>
#include <utility>

namespace tessik::geometry::extrusion_generic {

namespace {

constexpr std::size_t SMOOTH_MIN_POINTS = 20;
constexpr double SMOOTH_SPREAD = 0.15;

// Whether the ring's distances from its centroid vary by less than 15 % (a circle-like ring).
bool smooth_ring(std::span<const Vec2d> ring, Vec2d centroid) {
    if (ring.size() < SMOOTH_MIN_POINTS) return false;
    double sum = 0, sum2 = 0;
    for (const Vec2d& p : ring) {
        const double d = std::hypot(p.x - centroid.x, p.y - centroid.y);
        // A point on the centroid has no radial direction; refusing the ring here keeps the
        // division in `radial` below away from zero.
        if (!std::isfinite(d) || d < 1e-9) return false;
        sum += d;
        sum2 += d * d;
    }
    const double n = static_cast<double>(ring.size());
    const double mean = sum / n;
    if (mean < 1e-9) return false;
    // Rounding can bring this difference slightly below zero, and its square root would then be
    // NaN. Half the points at distance 1 and half at 1.2 give 0.1 / 1.1 = 0.09, a smooth ring; at
    // 1 and 1.5 the ratio is 0.2 and the walls stay flat.
    const double variance = std::max(0.0, sum2 / n - mean * mean);
    return std::sqrt(variance) / mean < SMOOTH_SPREAD;
}

} // namespace

// The triangulation's indices count from 0, so `base` shifts them past the vertices already
// present.
void create_cap_mesh(const profile_generic::TriangulationOf<double>& triangulation,
                     const std::array<double, 3>& normal, Mesh& mesh, double z) {
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (const auto& p : triangulation.points) mesh.add_vertex({p.x, p.y, z}, normal);
    const auto& idx = triangulation.indices;
    // The height alone decides the winding; `normal` is only stored. A caller must therefore pass
    // exactly 0.0 for the downward cap and another height for the upward one.
    const bool bottom = z == 0.0;
    for (std::size_t t = 0; t + 3 <= idx.size(); t += 3) {
        const std::uint32_t a = base + static_cast<std::uint32_t>(idx[t]);
        const std::uint32_t b = base + static_cast<std::uint32_t>(idx[t + 1]);
        const std::uint32_t c = base + static_cast<std::uint32_t>(idx[t + 2]);
        if (bottom)
            mesh.indices.insert(mesh.indices.end(), {a, c, b});
        else
            mesh.indices.insert(mesh.indices.end(), {a, b, c});
    }
}

// Smooth rings take radial normals, so the two quads that meet at a point have equal normals there
// and shade as one curve, though they share no vertices.
void create_side_walls(std::span<const Vec2d> ring, Ring role, Mesh& mesh, double z0, double z1) {
    const std::size_t n = ring.size();
    if (n < 2) return;
    Vec2d centroid{0, 0};
    for (const Vec2d& p : ring) centroid = centroid + p;
    centroid = {centroid.x / static_cast<double>(n), centroid.y / static_cast<double>(n)};
    const bool hole = role == Ring::Hole;
    const bool smooth = smooth_ring(ring, centroid);
    const double radial_sign = hole ? -1.0 : 1.0;
    const auto radial = [&](Vec2d p) -> std::array<double, 3> {
        const double dx = p.x - centroid.x, dy = p.y - centroid.y;
        const double l = std::hypot(dx, dy);
        return {radial_sign * dx / l, radial_sign * dy / l, 0.0};
    };
    const bool ccw = profile::shoelace2(ring) >= 0;
    // A hole's wall faces the hole's inside, so its winding test is the opposite of the outer
    // ring's.
    const bool flag = ccw != hole;
    const double sign = flag ? 1.0 : -1.0;
    auto b = static_cast<std::uint32_t>(mesh.vertex_count());
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2d p = ring[i], q = ring[(i + 1) % n];
        const double dx = q.x - p.x, dy = q.y - p.y;
        const double len2 = dx * dx + dy * dy;
        // Drops edges shorter than 1e-10, such as the one a repeated closing point makes, before
        // the division by their length.
        if (len2 < 1e-20) continue;
        const double len = std::sqrt(len2);
        // This is the right-hand side of the edge when `sign` is 1: on a counter-clockwise ring
        // the edge (0,0) to (1,0) gets (0,-1,0).
        const std::array<double, 3> face{sign * dy / len, -sign * dx / len, 0.0};
        const auto np = smooth ? radial(p) : face;
        const auto nq = smooth ? radial(q) : face;
        mesh.add_vertex({p.x, p.y, z0}, np);
        mesh.add_vertex({q.x, q.y, z0}, nq);
        mesh.add_vertex({q.x, q.y, z1}, nq);
        mesh.add_vertex({p.x, p.y, z1}, np);
        if (flag)
            mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        else
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
        b += 4;
    }
}

// Changes positions, then normals, then winding, all in place.
void apply_transform_generic(Mesh& mesh, const math::ColumnMajorMatrix4& m) {
    if (mesh.positions.size() > 2) {
        const std::size_t whole = mesh.positions.size() / 3 * 3;
        for (std::size_t i = 0; i < whole; i += 3) {
            const double x = mesh.positions[i], y = mesh.positions[i + 1],
                         z = mesh.positions[i + 2];
            double out[3];
            for (std::size_t r = 0; r < 3; ++r)
                out[r] = m.at(r, 0) * x + m.at(r, 1) * y + m.at(r, 2) * z + m.at(r, 3);
            const double w = m.at(3, 0) * x + m.at(3, 1) * y + m.at(3, 2) * z + m.at(3, 3);
            for (std::size_t r = 0; r < 3; ++r) {
                // An affine matrix has w = 1, so the division changes nothing; with w = 0 the
                // undivided values are kept.
                mesh.positions[i + r] = static_cast<float>(w != 0.0 ? out[r] / w : out[r]);
            }
        }
    }
    math::normals::transform_normals_in_place(mesh.normals, m);
    // A mirroring transform (a downward-slanted extrusion shear, a mirrored placement) turns
    // every triangle inside out while the normals, taken through the inverse transpose, still
    // point outward: reverse the winding to match them.
    if (math::linear_determinant(m) < 0) {
        const std::size_t whole = mesh.indices.size() / 3 * 3;
        for (std::size_t t = 0; t < whole; t += 3)
            std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    }
}

} // namespace tessik::geometry::extrusion_generic
