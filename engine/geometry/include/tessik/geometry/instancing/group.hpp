// Collation of one batch of finished meshes: meshes that place one and the same mapping source are
// grouped by their instancing record's key and, when every occurrence really rebuilds from the
// first one's geometry, emitted as one template with a transform per occurrence. Everything else
// is passed through flat.
#pragma once

#include "tessik/geometry/instancing/dont_bake.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::instancing {

// One mesh of a batch; borrows the mesh's buffers.
struct InstanceMeshRef {
    std::optional<std::uint32_t> tag;
    std::span<const float> positions;
    std::span<const float> normals;
    std::span<const std::uint32_t> indices;
    std::array<double, 3> origin = {0.0, 0.0, 0.0};
    const DontBakeRecord* record = nullptr;
    std::array<float, 4> colour = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t express_id = 0;

    bool has_geometry() const { return !positions.empty(); }
};

struct InstanceOccurrence {
    // Row-major, mapping the template's positions onto this occurrence.
    std::array<float, 16> matrix{};
    std::size_t ref = 0;
};

struct InstanceTemplate {
    // (source id, discriminator).
    std::pair<std::uint64_t, std::uint64_t> key{0, 0};
    std::vector<InstanceOccurrence> occurrences;
    std::size_t representative = 0;
};

struct Collated {
    std::vector<InstanceTemplate> templates;
    std::vector<std::size_t> flat;
    std::size_t dropped_placeholders = 0;
    std::size_t rejected_groups = 0;
};

namespace group {

// Groups need at least max(min_instances, 1) members to be instanced; `batch_origin` is taken off
// every world translation so that relative matrices stay small.
Collated collate_refs(std::span<const InstanceMeshRef> refs, std::size_t min_instances,
                      const std::array<double, 3>& batch_origin);

} // namespace group

namespace verify {

// Distance between R applied to template vertex i (with its origin) and occurrence vertex i.
double reconstructed_vertex_error(const std::array<double, 3>& template_origin,
                                  std::span<const float> template_positions,
                                  const std::array<double, 3>& occurrence_origin,
                                  std::span<const float> occurrence_positions,
                                  const math::ColumnMajorMatrix4& r, std::size_t i);

// True when every template vertex mapped by R lands on the occurrence's vertex within
// max(s * 2^-20, 1e-6), s the largest coordinate magnitude of the pair.
bool verify_pairing(const std::array<double, 3>& template_origin,
                    std::span<const float> template_positions,
                    const std::array<double, 3>& occurrence_origin,
                    std::span<const float> occurrence_positions, const math::ColumnMajorMatrix4& r);

} // namespace verify

} // namespace tessik::geometry::instancing
