// The statistics counters' one update rule for maxima: process-wide atomics that only grow, a
// float maximum kept as the bits of an f64. Compare-and-swap, so concurrent updates never lower
// a maximum (and a NaN never raises one).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace quovix::native_renderer::stat_counters {

inline void raise_max(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
    std::uint64_t seen = cell.load(std::memory_order_relaxed);
    while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

inline void raise_max_f64(std::atomic<std::uint64_t>& cell, double value) {
    std::uint64_t seen = cell.load(std::memory_order_relaxed);
    while (value > std::bit_cast<double>(seen) &&
           !cell.compare_exchange_weak(seen, std::bit_cast<std::uint64_t>(value),
                                       std::memory_order_relaxed)) {
    }
}

} // namespace quovix::native_renderer::stat_counters
