// Per-product geometry fingerprint in world space, summed over the body meshes, together with the
// world box, the total volume and three shape flags. It is built to survive harmless rewrites:
// triangle and corner order, winding, and which triangulation a planar face got leave it unchanged,
// provided the quantised corner points stay the same.
#pragma once

#include "tessik/geometry/detail/grid_keys.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/mesh_orient.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

namespace tessik::geometry::geom_hash {

// The SplitMix64 output mix.
std::uint64_t mix(std::uint64_t z);
inline constexpr std::uint64_t PHI = 0x9e3779b97f4a7c15ull;
// h = seed; h = mix(h ^ (w * PHI)) for each word; then mix(h).
std::uint64_t chain(std::uint64_t seed, std::span<const std::uint64_t> words);

inline constexpr double INF = std::numeric_limits<double>::infinity();

using QuantisedPoint = detail::GridKey;

struct GeometryHasher {
    // Distinct quantised world corners seen so far (the values are unused).
    FlatMap<QuantisedPoint, std::uint8_t> vertex_set;
    std::array<double, 3> world_min = {INF, INF, INF};
    std::array<double, 3> world_max = {-INF, -INF, -INF};
    double quantize_scale = 1e6;
    std::array<double, 3> world_offset = {0.0, 0.0, 0.0};
    // Wrapping sum of the hashes of the distinct quantised corners.
    std::uint64_t vertex_hash_sum = 0;
    // Wrapping sum of the area-weighted plane hashes of the triangles.
    std::uint64_t plane_hash_sum = 0;
    std::uint64_t triangle_count = 0;
    double volume6_sum = 0.0;
    // Added meshes that had at least one usable triangle.
    std::uint32_t meshes = 0;
    bool all_closed = true;
    bool all_orientable = true;
    bool single_component = true;
    // Kept for the owner; the hasher never changes it.
    bool owner_flag = false;

    // Quantises with 1 / max(step, 0.000001) (a NaN step counts as 0.000001) and adds
    // `world_offset` to every world corner.
    static GeometryHasher create(double step, const std::array<double, 3>& world_offset);

    // Adds one body mesh with the verdict that its outward orientation returned.
    void add_oriented_mesh(std::span<const float> positions, std::span<const std::uint32_t> indices,
                           const std::array<double, 3>& origin,
                           const mesh_orient::OrientVerdict& verdict) {
        add_mesh_with_verdict(positions, indices, origin, verdict.components, verdict.all_closed,
                              verdict.all_orientable);
    }

    // The same with the verdict's three fields given one by one.
    void add_mesh_with_verdict(std::span<const float> positions,
                               std::span<const std::uint32_t> indices,
                               const std::array<double, 3>& origin, std::uint32_t components,
                               bool verdict_all_closed, bool verdict_all_orientable);

    // (world_min, world_max) when all six values are finite and ordered.
    std::optional<std::pair<std::array<double, 3>, std::array<double, 3>>> world_aabb() const;

    // The product's geometry digest: mix(mix(vertex_hash_sum ^ (plane_hash_sum * PHI))).
    std::uint64_t digest() const;

    // |volume6_sum / 6|, only for exactly one mesh that is closed, orientable and one component.
    std::optional<double> volume() const;
};

} // namespace tessik::geometry::geom_hash
