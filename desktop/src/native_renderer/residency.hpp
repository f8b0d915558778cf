// A batch's record in the residency spill file, and the writing of one. The spill file is not
// built yet: every write fails, so batches carry no record (with no budget they stay resident).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quovix::native_renderer::residency {

struct SpillRef {
    std::uint64_t offset = 0;
    std::uint64_t vertex_bytes = 0;
    std::uint64_t table_bytes = 0;
    std::uint64_t checksum = 0;
    std::uint32_t opaque_count = 0;
    std::uint32_t transparent_count = 0;
    std::uint32_t edge_count = 0;
    std::uint32_t opaque_instances = 0;
    std::uint32_t transparent_instances = 0;
    bool u32_indices = false;
    bool dictionary_positions = false;
    bool operator==(const SpillRef&) const = default;
};

// Appends the sections as one record; the offset of its first byte.
std::expected<std::uint64_t, std::string>
spill_write(std::span<const std::span<const std::uint8_t>> sections);

} // namespace quovix::native_renderer::residency
