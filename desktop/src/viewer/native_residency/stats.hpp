// The residency figures: process-wide counters the per-frame pass writes and `residency_stats`
// reads from any thread, published under "renderer.residency". Counters and maxima only grow; the
// "last pass" figures are overwritten by each pass (0 before the first one).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace quovix::native_residency {

// Last pass.
extern std::atomic<std::uint64_t> RESIDENT_PAYLOAD;    // resident bytes + pinned point payload
extern std::atomic<std::uint64_t> NONRESIDENT_COUNT;   // wanted entries without GPU buffers
extern std::atomic<std::uint64_t> UNAVAILABLE_ENTRIES; // ... and without a spill record
extern std::atomic<std::uint64_t> WARM_DETAIL_BYTES;
extern std::atomic<std::uint64_t> READ_BUFFERED_BYTES; // in flight + ready in the reader
// Since process start.
extern std::atomic<std::uint64_t> RELOAD_MAX_PAGES;
extern std::atomic<std::uint64_t> RELOAD_MAX_MICROS;
extern std::atomic<std::uint64_t> RELOADED_BYTES;
extern std::atomic<std::uint64_t> EVICTED_BYTES;
extern std::atomic<std::uint64_t> RESIDENCY_READ_FAILURES;

// The pass's time source, so tests can drive its time caps and the warm-detail ages.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
Clock steady_clock();

// One pass's end-of-pass figures.
struct PassFigures {
    std::uint64_t resident_payload = 0;
    std::uint64_t nonresident = 0;
    std::uint64_t unavailable = 0;
    std::uint64_t read_buffered = 0;
};
void publish_pass(const PassFigures& figures);
void note_eviction(std::uint64_t bytes);
void note_reload(std::uint64_t bytes);
void note_read_failure();
// A reload step that reloaded `count` entries in `duration` (its time counts only when it
// reloaded something).
void note_reload_step(std::uint64_t count, std::chrono::steady_clock::duration duration);

// The 19 members, keys in ascending byte order.
nlohmann::json residency_stats();

} // namespace quovix::native_residency
