/*
 * Holds the residency figures in process-wide atomics and turns them into one JSON object. The
 * end-of-pass figures are overwritten by `publish_pass`, while the `note_` functions add to totals
 * or raise maxima as events happen. Loads and stores here are relaxed, so `residency_stats` needs
 * no lock, but the figures in one object may come from different passes.
 */
#include "viewer/native_residency/stats.hpp"

#include "viewer/native_renderer/profiling/stat_counters.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_residency {

std::atomic<std::uint64_t> RESIDENT_PAYLOAD{0};
std::atomic<std::uint64_t> NONRESIDENT_COUNT{0};
std::atomic<std::uint64_t> UNAVAILABLE_ENTRIES{0};
std::atomic<std::uint64_t> WARM_DETAIL_BYTES{0};
std::atomic<std::uint64_t> READ_BUFFERED_BYTES{0};
std::atomic<std::uint64_t> RELOAD_MAX_PAGES{0};
std::atomic<std::uint64_t> RELOAD_MAX_MICROS{0};
std::atomic<std::uint64_t> RELOADED_BYTES{0};
std::atomic<std::uint64_t> EVICTED_BYTES{0};
std::atomic<std::uint64_t> RESIDENCY_READ_FAILURES{0};

namespace {

std::uint64_t load(const std::atomic<std::uint64_t>& cell) {
    return cell.load(std::memory_order_relaxed);
}

// Adds in a compare-and-swap loop because fetch_add would wrap on overflow; the total stops at
// UINT64_MAX instead.
void add_saturating(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
    std::uint64_t seen = cell.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        // The test comes before the addition, so the sum can't wrap. If another thread changed the
        // cell, the failed exchange puts the new value in `seen` and the sum is worked out again.
        next = seen > UINT64_MAX - value ? UINT64_MAX : seen + value;
    } while (!cell.compare_exchange_weak(seen, next, std::memory_order_relaxed));
}

} // namespace

Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

void publish_pass(const PassFigures& figures) {
    RESIDENT_PAYLOAD.store(figures.resident_payload, std::memory_order_relaxed);
    NONRESIDENT_COUNT.store(figures.nonresident, std::memory_order_relaxed);
    UNAVAILABLE_ENTRIES.store(figures.unavailable, std::memory_order_relaxed);
    READ_BUFFERED_BYTES.store(figures.read_buffered, std::memory_order_relaxed);
}

void note_eviction(std::uint64_t bytes) {
    add_saturating(EVICTED_BYTES, bytes);
}

void note_reload(std::uint64_t bytes) {
    add_saturating(RELOADED_BYTES, bytes);
}

void note_read_failure() {
    RESIDENCY_READ_FAILURES.fetch_add(1, std::memory_order_relaxed);
}

void note_reload_step(std::uint64_t count, std::chrono::steady_clock::duration duration) {
    native_renderer::stat_counters::raise_max(RELOAD_MAX_PAGES, count);
    if (count == 0) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    // A negative duration would turn into a huge unsigned maximum without the clamp to 0.
    native_renderer::stat_counters::raise_max(
        RELOAD_MAX_MICROS, static_cast<std::uint64_t>(std::max<long long>(micros, 0)));
}

nlohmann::json residency_stats() {
    // nlohmann::json's object is a std::map, so the keys come out in byte order.
    nlohmann::json out = nlohmann::json::object();
    out["budgetBytes"] = residency_budget_bytes();
    out["evictedBytes"] = load(EVICTED_BYTES);
    out["lodPolicy"] = "simplified-levels";
    out["motionSimplified"] = false;
    out["nonresidentEntries"] = load(NONRESIDENT_COUNT);
    // The proxy members are constants, so the object keeps the same keys whatever a pass does.
    out["proxyInstances"] = 0u;
    out["proxyRebuilds"] = 0u;
    out["proxyStyle"] = "none";
    out["proxyUploadBytes"] = 0u;
    out["proxyVertices"] = 0u;
    out["readBufferedBytes"] = load(READ_BUFFERED_BYTES);
    out["readFailures"] = load(RESIDENCY_READ_FAILURES);
    // Stored in whole microseconds and divided only here, so 2500 is reported as 2.5.
    out["reloadMaxCpuMs"] = static_cast<double>(load(RELOAD_MAX_MICROS)) / 1000.0;
    out["reloadMaxPagesPerUpdate"] = load(RELOAD_MAX_PAGES);
    out["reloadedBytes"] = load(RELOADED_BYTES);
    out["residentPayloadBytes"] = load(RESIDENT_PAYLOAD);
    out["scope"] = "IFC detail, position tables, instance buffers, pinned point payload; "
                   "effects/caps/helpers/driver heaps separate";
    out["unavailableEntries"] = load(UNAVAILABLE_ENTRIES);
    out["warmDetailBytes"] = load(WARM_DETAIL_BYTES);
    return out;
}

} // namespace quovix::native_residency
