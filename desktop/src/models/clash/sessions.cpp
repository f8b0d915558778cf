/*
 * Keeps sessions in one map behind a mutex and draws their ids from a separate atomic counter, so
 * taking an id never waits for the map.
 */
#include "models/clash/sessions.hpp"

#include <atomic>
#include <unordered_map>

namespace quovix::clash {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<SessionEntry>> sessions;
};

Registry& registry() {
    // Allocated once and never deleted, so a thread still running while the process exits finds
    // the registry intact.
    static Registry* r = new Registry();
    return *r;
}

std::atomic<std::uint32_t> g_next_id{1};

} // namespace

std::uint32_t next_session_id() {
    return g_next_id.fetch_add(1);
}

void insert_session(std::uint32_t id, std::shared_ptr<SessionEntry> entry) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessions[id] = std::move(entry);
}

// Null for an unknown id. The returned reference keeps the entry alive even if remove_session
// takes it out of the map meanwhile.
std::shared_ptr<SessionEntry> find_session(std::uint32_t id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.sessions.find(id);
    return it == r.sessions.end() ? nullptr : it->second;
}

bool remove_session(std::uint32_t id) {
    std::shared_ptr<SessionEntry> gone; // dropped after the lock
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.sessions.find(id);
    if (it == r.sessions.end()) return false;
    gone = std::move(it->second);
    r.sessions.erase(it);
    return true;
}

namespace testing {
void reset_sessions() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessions.clear();
    g_next_id = 1;
}
} // namespace testing

} // namespace quovix::clash
