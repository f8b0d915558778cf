#include "native_residency/native_residency.hpp"

#include "geometry_stream/siphash.hpp"

#include <cstdio>
#include <cstdlib>

namespace quovix::native_residency {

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

// The residency pass (eviction and reload) is not built yet, so there is no budget: with one,
// uploads would be held back for a pass that never comes to make room.
std::uint64_t residency_budget_bytes() {
    return 0;
}

std::uint64_t checksum(std::span<const std::span<const std::uint8_t>> parts) {
    geometry_stream::SipHasher13 hasher;
    for (const auto& part : parts) hasher.write(part);
    return hasher.digest();
}

} // namespace quovix::native_residency
