// The instanced-shard blob: one collated batch as templates (positions, normals, indices once)
// and compact per-occurrence records, little-endian with no padding. Header of eight u32: magic
// 0x49464E53, version, template count T, instance count I, position value count P, normal value
// count N, index count X, instance stride (0 in version 1). Then T template records of 48 bytes,
// I instance records of `stride` bytes (88 in version 1, 92 with tags, 100 with finishes), and the
// positions, normals and indices sections.
#pragma once

#include "tessik/geometry/instancing/group.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::instancing {

inline constexpr std::uint32_t SHARD_MAGIC = 0x49464E53u;

namespace wire {

std::vector<std::uint8_t> encode_refs(std::span<const InstanceMeshRef> refs,
                                      const Collated& collated);

// `finishes` is indexed by reference index; a non-finite or missing value travels as NaN.
std::vector<std::uint8_t>
encode_refs_with_finishes(std::span<const InstanceMeshRef> refs, const Collated& collated,
                          std::span<const std::pair<float, float>> finishes);

} // namespace wire

struct DecodedTemplate {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::array<double, 3> origin = {0.0, 0.0, 0.0};
};

struct DecodedInstance {
    bool tagged = false;
    std::uint32_t tag = 0;
    std::uint32_t template_ = 0;
    std::uint32_t express_id = 0;
    std::array<float, 4> colour{};
    std::array<float, 16> transform{};
};

struct DecodedInstanced {
    std::vector<DecodedTemplate> templates;
    std::vector<DecodedInstance> instances;
};

namespace wire_decode {

// Absent when the blob is malformed: truncated, a bad magic or stride, a section running past the
// end, an instance naming a template past T, or a template index naming a vertex it lacks.
std::optional<DecodedInstanced> decode_instanced(std::span<const std::uint8_t> bytes);

} // namespace wire_decode

} // namespace tessik::geometry::instancing
