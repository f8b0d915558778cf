// The GPU geometry budget, the selection of the entries that may hold GPU buffers under it, and
// the splitter of packet sizes into bounded transfers. Nothing here touches the GPU; the per-frame
// residency pass builds one `Item` per flat batch or instanced group and asks `select` which may
// stay. The spill file lives in spill.hpp, the statistics in stats.hpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// Not set: the largest u64. Only the renderer's self-check writes it, and it counts only while
// QUOVIX_NATIVE_D29_TEST is "1".
inline constexpr std::uint64_t TEST_BUDGET_UNSET = std::numeric_limits<std::uint64_t>::max();
extern std::atomic<std::uint64_t> RESIDENCY_TEST_BUDGET;

// QUOVIX_NATIVE_D29_TEST is exactly "1"; read once per process.
bool d29_test();

// The budget in bytes, 0 meaning no budget: the self-check's test budget when its switch is on,
// else the QUOVIX_NATIVE_RENDERER_RESIDENCY override (MiB), else the automatic budget. Every
// caller (admission, uploads, the pass, the statistics) gets the same answer from this one rule.
std::uint64_t residency_budget_bytes();

// One residency entry of one pass.
struct Item {
    std::uint64_t bytes = 0; // GPU payload, equal to its spill record's length
    bool visible = false;    // passes the frustum test this frame
    bool near = false;       // inside the frustum enlarged by the residency margin
    bool resident = false;   // its GPU buffers exist now
};

// Which entries may be resident: nothing when `budget` < `reserved`; otherwise the visible or
// near entries, visible first, then prioritised, then resident ones, then by position, each
// taken while it fits what is left of budget − reserved (one that does not fit is skipped, so a
// later smaller one can still be taken). A missing priority flag counts as not preferred.
std::vector<bool> select_with_priority(std::span<const Item> items, std::uint64_t budget,
                                       std::uint64_t reserved, std::span<const bool> priority);
std::vector<bool> select(std::span<const Item> items, std::uint64_t budget, std::uint64_t reserved);

// A spill record's checksum: SipHash-1-3 with a zero key over the parts as one byte string, so
// the writer's sections and the reader's one slice give the same value.
std::uint64_t checksum(std::span<const std::span<const std::uint8_t>> parts);

} // namespace quovix::native_residency
