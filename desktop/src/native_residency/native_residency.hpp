// The GPU geometry budget's rule and the splitter of packet sizes into bounded transfers. The
// residency pass itself (eviction and reload from the spill file) is not built yet: the budget
// is 0 (no budget), so every upload is admitted and stays resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quovix::native_residency {

// [start, end) of a run of consecutive items.
using IndexRange = std::pair<std::size_t, std::size_t>;

// Consecutive ranges of at most `max_count` items and at most `max_bytes` bytes, except that an
// item larger than `max_bytes` forms a range of its own. Both limits must be above 0.
std::vector<IndexRange> transport_ranges(std::span<const std::uint64_t> sizes,
                                         std::uint64_t max_bytes, std::uint64_t max_count);

// The budget in bytes; 0: no budget.
std::uint64_t residency_budget_bytes();

// A spill record's checksum: SipHash-1-3 with a zero key over the parts as one byte string.
std::uint64_t checksum(std::span<const std::span<const std::uint8_t>> parts);

} // namespace quovix::native_residency
