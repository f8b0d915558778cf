/*
 * Keeps open scans in one process-wide table and passes their chunks from decoder threads to
 * callers. A session passes through the table three times: an open stores the plan, the first pull
 * starts a detached decoder and stores the receiving end, and a close takes the entry out and
 * raises its cancel flag. The table's lock guards the map, the use clock and the test body. Slow
 * work stays outside it: reading a header, waiting for a chunk and freeing removed sessions.
 */
#include "models/scan_native/sessions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

namespace quovix::scan_native::sessions {
namespace {

// The receiving end of a session's channel. Its own lock serves concurrent pulls of one session
// one at a time without holding the table while they wait.
struct Pull {
    std::mutex mutex;
    ChunkReceiver receiver;
};

struct Session {
    Plan plan;
    // Shared with the decoder thread, so raising the flag here still reaches it after the session
    // is gone.
    Cancel cancel;
    std::uint64_t stride = 1;
    Origin origin{0, 0, 0};
    std::shared_ptr<Pull> pull; // absent until the first pull starts the decoder
    std::string owner;
    std::uint64_t used = 0; // when it was last opened or pulled, for the eviction
};

struct Table {
    std::mutex mutex;
    std::map<std::uint32_t, Session> sessions;
    // Counts opens and pulls under the lock, so no two sessions carry the same `used` and the
    // least recent one is unambiguous.
    std::uint64_t clock = 0;
    testing::DecoderBody body;
};

Table& table() {
    static Table t;
    return t;
}

// Atomic because an open draws its id before it takes the table's lock. It wraps to 0 after
// 4294967295.
std::atomic<std::uint32_t> g_next{1};

// Takes the session out of the table; the caller lets it go outside the lock. Its decoder stops
// at its next cancel check or failed send; nothing waits for it.
Session take(Table& t, std::map<std::uint32_t, Session>::iterator it) {
    // The session must be moved out before the erase, which destroys the entry and invalidates the
    // iterator.
    Session s = std::move(it->second);
    t.sessions.erase(it);
    if (s.cancel) s.cancel->store(true);
    return s;
}

} // namespace

std::optional<ScanFormat> format_named(std::string_view name) {
    // The match is exact, so "LAS" gives none. The function needs its qualifier because the
    // parameter `name` hides it.
    for (ScanFormat f : {ScanFormat::las, ScanFormat::laz, ScanFormat::e57, ScanFormat::pts,
                         ScanFormat::xyz, ScanFormat::ply, ScanFormat::pcd})
        if (scan_native::name(f) == name) return f;
    return std::nullopt;
}

std::string no_session_text(std::uint32_t session) {
    return "scan: no open session " + std::to_string(session);
}

std::expected<std::string, std::string> open(const OpenRequest& request) {
    // Both an absent stride and 0 become 1, so the session never holds a stride of 0.
    const std::uint64_t stride = request.stride.value_or(0) == 0 ? 1 : *request.stride;
    const Origin origin = request.origin_offset.value_or(Origin{0, 0, 0});
    std::expected<Opened, std::string> opened;
    // Some openers take neither the stride nor the origin; the session keeps both for the decoder
    // in every case.
    switch (request.format) {
    case ScanFormat::las:
    case ScanFormat::laz: opened = las_open(request.path, stride, origin); break;
    case ScanFormat::e57: opened = e57_open(request.path, stride); break;
    case ScanFormat::pts:
    case ScanFormat::xyz: opened = ascii_open(request.path, request.format, stride, origin); break;
    case ScanFormat::ply:
    case ScanFormat::pcd: opened = extra::open_impl(request.path, request.format); break;
    }
    if (!opened) return std::unexpected(std::move(opened.error()));

    // Drawn only after the opener succeeded, so a failed open uses up no id and closes no other
    // session.
    const std::uint32_t id = g_next.fetch_add(1);
    const OpenSummary summary = opened->summary;
    std::vector<Session> gone;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        if (auto same = t.sessions.find(id); same != t.sessions.end())
            gone.push_back(take(t, same)); // the id came round again
        // Makes room before the insert: with 8 open, the one with the smallest `used` goes, 7
        // remain, and the new one makes 8 again.
        while (t.sessions.size() >= MAX_OPEN) {
            auto lru = std::ranges::min_element(
                t.sessions, {}, [](const auto& entry) { return entry.second.used; });
            gone.push_back(take(t, lru));
        }
        // The map would keep an existing entry under the same id, which is why that one was
        // removed above.
        t.sessions.emplace(id, Session{std::move(opened->plan),
                                       std::make_shared<std::atomic<bool>>(false), stride, origin,
                                       nullptr, request.owner, ++t.clock});
    }
    // Frees the removed sessions, with their plans and receivers, now that the lock is released.
    gone.clear();

    nlohmann::ordered_json info;
    info["session"] = id;
    info["totalPointCount"] = summary.total;
    info["bboxMin"] = summary.min;
    info["bboxMax"] = summary.max;
    info["hasColor"] = summary.has_colour;
    info["hasClassification"] = summary.has_classification;
    info["hasIntensity"] = summary.has_intensity;
    return info.dump();
}

std::expected<std::vector<std::uint8_t>, std::string> next(std::uint32_t session,
                                                           std::uint32_t max_points) {
    std::shared_ptr<Pull> pull;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.sessions.find(session);
        if (it == t.sessions.end()) return std::unexpected(no_session_text(session));
        Session& s = it->second;
        // Stamped before the wait, so a pull that blocks for long counts as used from its start.
        s.used = ++t.clock;
        if (!s.pull) {
            auto [sender, receiver] = runtime::channel<DecoderItem>(2);
            auto fresh = std::make_shared<Pull>();
            fresh->receiver = std::move(receiver);
            const std::size_t chunk = std::max<std::uint32_t>(max_points, 1);
            try {
                // The thread owns all it needs: the plan is copied, the sender moved, and the test
                // body is the one set at this moment. It never touches the table, so the session
                // may vanish while it runs. `mutable` lets the body move the captures on.
                std::thread([body = t.body, plan = s.plan, chunk, stride = s.stride,
                             origin = s.origin, cancel = s.cancel, sender = std::move(sender),
                             name = std::string(DECODER_THREAD_PREFIX) +
                                    std::to_string(session)]() mutable {
                    // The kernel keeps 15 bytes of a thread name.
                    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                    // The prefix takes 12 of the 15 bytes, so session 1234 shows as
                    // "scan-decode-123".
                    if (body)
                        body(std::move(plan), chunk, stride, origin, std::move(cancel),
                             std::move(sender));
                    else
                        run_decoder(std::move(plan), chunk, stride, origin, std::move(cancel),
                                    std::move(sender));
                }).detach();
            } catch (const std::system_error& e) {
                return std::unexpected("scan: could not start decoder: " + std::string(e.what()));
            }
            // Stored only once the thread runs; after a failed start the session has no pull and
            // the next call tries again.
            s.pull = std::move(fresh);
        }
        // This copy keeps the receiver alive if the session is closed or evicted during the wait.
        pull = s.pull;
    }

    std::lock_guard lock(pull->mutex);
    // Two layers come back: no item means the stream has ended, an item may hold the decoder's
    // error, and otherwise it holds a chunk.
    std::optional<DecoderItem> item = pull->receiver.recv();
    if (!item) return std::vector<std::uint8_t>{};
    if (!*item) return std::unexpected(std::move(item->error()));
    return (*item)->encode();
}

void close(std::uint32_t session) {
    // Declared before the lock so that it is destroyed after it, which frees the session outside
    // the lock.
    std::optional<Session> gone;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (auto it = t.sessions.find(session); it != t.sessions.end()) gone = take(t, it);
}

void close_owned_by(std::string_view owner) {
    std::vector<Session> gone;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.sessions.begin(); it != t.sessions.end();) {
        // The iterator steps on before `take` erases the entry it pointed to.
        if (it->second.owner == owner)
            gone.push_back(take(t, it++));
        else
            ++it;
    }
}

std::size_t open_count() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.sessions.size();
}

namespace testing {
void set_decoder_body(DecoderBody body) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.body = std::move(body);
}
void reset() {
    std::map<std::uint32_t, Session> gone;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        for (auto& [id, s] : t.sessions)
            if (s.cancel) s.cancel->store(true);
        // The swap empties the table at once; the old sessions are freed when `gone` leaves scope,
        // after the lock.
        gone.swap(t.sessions);
        t.clock = 0;
    }
    g_next.store(1);
}
void set_next_id(std::uint32_t id) {
    g_next.store(id);
}
} // namespace testing

} // namespace quovix::scan_native::sessions
