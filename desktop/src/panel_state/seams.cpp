/*
 * Records calls as name and detail pairs under one mutex, dropping the oldest once the record is
 * full. Forwarding a change can also run an installed probe; switching off the recording of
 * forwards leaves that probe working.
 */
#include "panel_state/seams.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace quovix::panel_state::seams {

namespace {

std::mutex g_mutex;
// The latest calls only: in the running program these stand-ins are called for real, on every
// state write, and nothing reads the record there.
constexpr std::size_t KEPT_CALLS = 1024;
std::deque<Call> g_calls;
std::function<void(const Change&)> g_probe;
std::atomic<bool> g_record_forwarding{true};

void record(std::string name, std::string detail) {
    std::lock_guard lock(g_mutex);
    // Making room before the push keeps the size at KEPT_CALLS at most: call 1025 evicts call 1.
    if (g_calls.size() == KEPT_CALLS) g_calls.pop_front();
    g_calls.push_back({std::move(name), std::move(detail)});
}

} // namespace

void forward_to_renderer(const Change& change, std::span<const ModelRecord>, const Json*) {
    if (g_record_forwarding.load(std::memory_order_relaxed))
        record("forward_to_renderer", change.key + "@" + std::to_string(change.rev));
    std::function<void(const Change&)> probe;
    {
        // The probe is copied under the lock and run after its release, since a probe that calls
        // calls() or set_forward_probe() would otherwise lock the same non-recursive mutex twice.
        std::lock_guard lock(g_mutex);
        probe = g_probe;
    }
    if (probe) probe(change);
}

void gizmo_set_locale(std::string_view locale) {
    record("gizmo_set_locale", std::string(locale));
}

void refresh_welcome() {
    record("refresh_welcome", {});
}

void set_memory_advice_shown(bool shown) {
    record("set_memory_advice_shown", shown ? "true" : "false");
}

void set_memory_advice_height(double height) {
    record("set_memory_advice_height", dump(Json(height)));
}

std::vector<Call> calls() {
    std::lock_guard lock(g_mutex);
    return {g_calls.begin(), g_calls.end()};
}

void clear_calls() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
}

void record_forwarding(bool on) {
    g_record_forwarding.store(on, std::memory_order_relaxed);
}

void set_forward_probe(std::function<void(const Change&)> probe) {
    std::lock_guard lock(g_mutex);
    g_probe = std::move(probe);
}

} // namespace quovix::panel_state::seams
