// The process's clash sessions: a map from session id to a session behind its own mutex. The
// registry's lock is held only to insert, look up (taking a reference) or remove an entry, never
// while a session's lock is taken or a rule runs.
#pragma once

#include <tessik/clash/session.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace quovix::clash {

struct SessionEntry {
    std::mutex mutex; // one rule run at a time
    tessik::clash::ClashSession session;
};

// The next id: 1 for the first prepare of the process, then one more each time.
std::uint32_t next_session_id();
void insert_session(std::uint32_t id, std::shared_ptr<SessionEntry> entry);
std::shared_ptr<SessionEntry> find_session(std::uint32_t id);
// True when an entry was removed.
bool remove_session(std::uint32_t id);

namespace testing {
// Empties the registry and starts the ids at 1 again.
void reset_sessions();
} // namespace testing

} // namespace quovix::clash
