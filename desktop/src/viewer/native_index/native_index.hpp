// Index buffer bytes: 16-bit whenever every index of a batch fits (padded to a multiple of 4
// bytes), else 32-bit; one width for all of a batch's lists. And the process-wide statistics of
// the widths uploaded.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovix::native_index {

extern std::atomic<std::uint64_t> U16_BUFFERS;
extern std::atomic<std::uint64_t> U32_BUFFERS;
extern std::atomic<std::uint64_t> ENCODED;
extern std::atomic<std::uint64_t> EQUIVALENT;

// The buffer's bytes: 4 per index when `wide`, else 2 per index plus two zero bytes for an odd
// count. Narrow needs every index at most 65535.
std::vector<std::uint8_t> encode(std::span<const std::uint32_t> indices, bool wide);

// Whether the lists need 32-bit indices: QUOVIX_NATIVE_D22_U32_INDICES=1 (read once), or an
// index above 65535 in any of them.
bool needs_wide(std::span<const std::span<const std::uint32_t>> lists);

// Counts the non-empty lists of one upload at `wide`.
void record(std::span<const std::span<const std::uint32_t>> lists, bool wide);

// {"encodedBytes", "savedBytes", "scope", "u16Buffers", "u32Buffers", "u32EquivalentBytes"}.
nlohmann::json stats();

namespace testing {
// Replaces the once-per-process reading of QUOVIX_NATIVE_D22_U32_INDICES (true: every buffer
// wide, false: by the indices); none goes back to the switch.
void force_u32(std::optional<bool> on);
} // namespace testing

} // namespace quovix::native_index

namespace quovix::native_renderer {
// QUOVIX_NATIVE_D22_U32_INDICES exactly "1", read once per process: every index buffer 32-bit.
bool force_u32_indices();
} // namespace quovix::native_renderer
