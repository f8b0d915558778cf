#pragma once
// One element as the pair test sees it: its triangles indexed by a tree, answering which
// triangles come near a box, whether a point lies inside the solid, and where the closest
// surface point is.

#include <tessik/clash/bvh.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessik::clash {

struct Obb {
    Vec3 center{};
    std::array<Vec3, 3> axes{};
    Vec3 half{};
};

// The largest power of two whose cube does not exceed the triangle count (1 below 8), at most
// 2^20: the first closest-point search radius is the mesh extent divided by it.
std::uint32_t probe_divisor(std::size_t triangles);

class TriMesh {
public:
    TriMesh(std::vector<double> positions, std::vector<std::uint32_t> indices);

    bool contains_point(const Vec3& p) const;
    // Distance and nearest surface point; (+infinity, p) without triangles.
    std::pair<double, Vec3> closest_on_surface(const Vec3& p) const;

    std::size_t count() const { return count_; }
    std::size_t vertex_count() const { return positions_.size() / 3; }
    Vec3 vertex(std::uint32_t k) const {
        return {positions_[3 * std::size_t(k)], positions_[3 * std::size_t(k) + 1],
                positions_[3 * std::size_t(k) + 2]};
    }
    std::array<Vec3, 3> tri(std::size_t i) const {
        return {vertex(indices_[3 * i]), vertex(indices_[3 * i + 1]), vertex(indices_[3 * i + 2])};
    }
    std::array<std::uint32_t, 3> tri_indices(std::size_t i) const {
        return {indices_[3 * i], indices_[3 * i + 1], indices_[3 * i + 2]};
    }
    Aabb tri_bounds(std::size_t i) const;
    Vec3 vertex_centroid() const;
    double probe_seed() const { return probe_seed_; }
    const Bvh& tree() const { return tree_; }
    const std::vector<std::uint32_t>& indices() const { return indices_; }

    // Box shape, detected on the first request and kept. Filling the cache is the only change a
    // mesh sees after construction; a caller that shares a mesh between threads fills it first.
    const std::optional<Obb>& obb() const;
    bool obb_computed() const { return obb_done_; }

private:
    std::pair<double, Vec3> best_of(const std::vector<std::uint32_t>& cands, const Vec3& p) const;
    std::pair<double, Vec3> best_of_all(const Vec3& p) const;

    std::vector<double> positions_;
    std::vector<std::uint32_t> indices_;
    std::size_t count_ = 0;
    double probe_seed_ = 1.0;
    Bvh tree_;
    mutable bool obb_done_ = false;
    mutable std::optional<Obb> obb_;
};

// The point of triangle (a, b, c) nearest to p, by Voronoi regions.
Vec3 closest_pt_point_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

} // namespace tessik::clash
