// The CPU triangles of the scene for picking, walking and measuring: one `BatchGeometry` per
// packed batch (positions, u32 triangle indices, the slot of each triangle, the bounds), owned
// by its model. The hierarchies that speed up the queries are built on first use by the
// queries themselves, which are not built yet; the lists and the bounds are kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quovix::native_renderer {

struct BatchGeometry {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> triangle_ids; // slot per triangle
    std::array<float, 3> min{};              // +inf when empty
    std::array<float, 3> max{};              // -inf when empty
    std::uint32_t model_id = 0;
    // Sizes of what the queries built lazily (0 until then): the byte list, the hierarchy's
    // nodes and its triangle references.
    std::uint64_t lazy_bytes = 0;
    std::uint64_t bvh_nodes = 0;
    std::uint64_t bvh_references = 0;

    static BatchGeometry build(std::vector<std::array<float, 3>> positions,
                               std::vector<std::uint32_t> indices,
                               std::vector<std::uint32_t> triangle_slots);
    // What completion counts for it: 12 per position, 4 per index and triangle id, the lazy
    // byte list, 32 per node and 4 per reference.
    std::uint64_t cpu_bytes() const;
};

// An instanced group's CPU form. Instanced groups are not built yet; the list stays empty.
struct InstancedGeometry {
    BatchGeometry templ;
    std::uint64_t instances = 0;
    std::uint64_t instance_nodes = 0;
    std::uint64_t instance_references = 0;
    std::uint32_t model_id = 0;
};

} // namespace quovix::native_renderer
