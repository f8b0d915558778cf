/*
 * Builds the CPU geometry of a batch by computing its bounds and taking over its lists, and adds
 * up the memory it accounts for.
 */
#include "native_renderer/query_geometry.hpp"

#include <limits>
#include <utility>

namespace quovix::native_renderer {

BatchGeometry BatchGeometry::build(std::vector<std::array<float, 3>> positions,
                                   std::vector<std::uint32_t> indices,
                                   std::vector<std::uint32_t> triangle_slots) {
    BatchGeometry geometry;
    constexpr float inf = std::numeric_limits<float>::infinity();
    geometry.min = {inf, inf, inf};
    geometry.max = {-inf, -inf, -inf};
    // The box covers every position, including those no triangle uses. This loop must run before
    // the move below, which empties the parameter.
    for (const auto& p : positions) {
        for (int a = 0; a < 3; ++a) {
            // Written as comparisons so that a NaN coordinate leaves the box as it was.
            if (p[a] < geometry.min[a]) geometry.min[a] = p[a];
            if (p[a] > geometry.max[a]) geometry.max[a] = p[a];
        }
    }
    geometry.positions = std::move(positions);
    geometry.indices = std::move(indices);
    geometry.triangle_ids = std::move(triangle_slots);
    return geometry;
}

std::uint64_t BatchGeometry::cpu_bytes() const {
    // Counts list lengths, not reserved capacity. A single triangle with three positions comes to
    // 36 + 12 + 4 = 52 bytes before any query data exists.
    return 12 * static_cast<std::uint64_t>(positions.size()) +
           4 * static_cast<std::uint64_t>(indices.size()) +
           4 * static_cast<std::uint64_t>(triangle_ids.size()) + lazy_bytes + 32 * bvh_nodes +
           4 * bvh_references;
}

} // namespace quovix::native_renderer
