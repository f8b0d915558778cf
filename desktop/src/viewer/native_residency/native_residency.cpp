/*
 * Decides which entries fit a memory budget and how a list of sizes is cut into transport batches.
 * Selection is greedy: candidates are sorted by need and taken while bytes remain. The budget
 * comes from the renderer settings unless the test switch is on and a test value is set.
 */
#include "viewer/native_residency/native_residency.hpp"

#include "models/geometry_stream/siphash.hpp"
#include "viewer/native_renderer/env.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quovix::native_residency {

// Read only while d29_test() holds; the unset marker lets the normal setting through.
std::atomic<std::uint64_t> RESIDENCY_TEST_BUDGET{TEST_BUDGET_UNSET};

namespace {
// Entry indices below 2^61: far beyond any renderer's entry count.
constexpr int INDEX_BITS = 61;
constexpr std::uint64_t INDEX_MASK = (std::uint64_t{1} << INDEX_BITS) - 1;
} // namespace

// Cuts the sizes into consecutive ranges that cover every index once. Sizes 4, 4, 10, 1 with
// limits of 8 bytes and 3 items give [0, 2), [2, 3) and [3, 4). The 10 exceeds the limit but still
// goes out.
std::vector<IndexRange> transport_ranges(std::span<const std::uint64_t> sizes,
                                         std::uint64_t max_bytes, std::uint64_t max_count) {
    if (max_bytes == 0 || max_count == 0) {
        // A programming error of the caller, never caused by data: both callers pass constants.
        std::fputs("assertion failed: max_bytes > 0 && max_count > 0\n", stderr);
        std::abort();
    }
    std::vector<IndexRange> ranges;
    std::size_t start = 0;
    std::uint64_t acc = 0;
    for (std::size_t j = 0; j < sizes.size(); ++j) {
        const std::uint64_t s = sizes[j];
        const std::uint64_t room = max_bytes > acc ? max_bytes - acc : 0;
        // The j > start test keeps a range from being empty, which is what lets an oversized item
        // through.
        if (j > start && (j - start >= max_count || s > room)) {
            ranges.emplace_back(start, j);
            start = j;
            acc = 0;
        }
        acc = acc > UINT64_MAX - s ? UINT64_MAX : acc + s;
    }
    if (start < sizes.size()) ranges.emplace_back(start, sizes.size());
    return ranges;
}

bool d29_test() {
    static native_renderer::EnvCell cell;
    return native_renderer::env_is(cell, "QUOVIX_NATIVE_D29_TEST", "1");
}

std::uint64_t residency_budget_bytes() {
    if (d29_test()) {
        const std::uint64_t test = RESIDENCY_TEST_BUDGET.load(std::memory_order_relaxed);
        if (test != TEST_BUDGET_UNSET) return test;
    }
    return renderer_settings::effective_residency_bytes();
}

std::vector<bool> select_with_priority(std::span<const Item> items, std::uint64_t budget,
                                       std::uint64_t reserved, std::span<const bool> priority) {
    std::vector<bool> selected(items.size(), false);
    // Also keeps the unsigned subtraction below from wrapping around.
    if (budget < reserved) return selected;
    std::uint64_t remaining = budget - reserved;

    // One word per candidate: the three flags of the key above the index, so sorting the words
    // sorts by (not visible, not preferred, not resident, index) and stays stable by position.
    std::vector<std::uint64_t> candidates;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (!item.visible && !item.near) continue;
        // A priority list shorter than the items is fine: entries past its end are not preferred.
        const bool preferred = i < priority.size() && priority[i];
        // The flags are inverted so that wanted entries sort first. A visible, resident entry
        // without preference gets 2 and a preferred, resident one that is only near gets 4, so
        // visibility wins.
        const std::uint64_t key = (std::uint64_t{!item.visible} << 2) |
                                  (std::uint64_t{!preferred} << 1) | std::uint64_t{!item.resident};
        candidates.push_back((key << INDEX_BITS) | i);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::uint64_t word : candidates) {
        const std::size_t i = static_cast<std::size_t>(word & INDEX_MASK);
        // Skips rather than stops, so smaller entries further down can use the rest. With 100
        // bytes left, sizes 80, 50, 20 select the 80 and the 20.
        if (items[i].bytes > remaining) continue;
        selected[i] = true;
        remaining -= items[i].bytes;
    }
    return selected;
}

std::vector<bool> select(std::span<const Item> items, std::uint64_t budget,
                         std::uint64_t reserved) {
    return select_with_priority(items, budget, reserved, {});
}

std::uint64_t checksum(std::span<const std::span<const std::uint8_t>> parts) {
    geometry_stream::SipHasher13 hasher;
    // One hasher takes all parts in turn, so their order affects the result.
    for (const auto& part : parts) hasher.write(part);
    return hasher.digest();
}

} // namespace quovix::native_residency
