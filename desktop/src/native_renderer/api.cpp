/*
 * Turns calls from other modules into commands on the renderer thread's inbox and, for two of
 * them, waits for a one-shot answer. A single State holds the inbox and the wait limits under one
 * mutex and the call record under another. Each hub call notes itself first, then takes its own
 * copy of the inbox and returns early if there is none, so calls made without a renderer are
 * recorded too. Sending and waiting work on copies, with no lock held.
 */
#include "native_renderer/api.hpp"

#include <charconv>
#include <deque>
#include <mutex>

namespace quovix::native_renderer::api {
namespace {

constexpr std::size_t KEPT_CALLS = 1024;

struct State {
    std::mutex mutex; // the command channel's lock: held only to copy or replace the inbox
    std::optional<runtime::Sender<RenderCommand>> tx;
    // The two limits share the inbox's mutex, because set_wait_limits may change them while calls
    // are reading them.
    std::chrono::milliseconds refresh_wait = GRAPHICS_REFRESH_WAIT;
    std::chrono::milliseconds acknowledgement_wait = COLOR_PRESENTATION_WAIT;
    // Guards only the call record. No function here holds both mutexes at once, so there is no
    // lock order to keep.
    std::mutex record_mutex;
    std::deque<std::string> calls;
};

State& state() {
    static State s;
    return s;
}

void note(std::string call) {
    auto& s = state();
    std::lock_guard lock(s.record_mutex);
    // The oldest line leaves before the new one enters, so call 1,025 pushes out call 1.
    if (s.calls.size() == KEPT_CALLS) s.calls.pop_front();
    s.calls.push_back(std::move(call));
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

std::string number(float value) {
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same float, whatever the locale:
    // 1.0f becomes "1". It adds no terminator, so the string is bounded by `end`.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// The inbox, copied under the channel's lock so that no send happens while it is held.
std::optional<runtime::Sender<RenderCommand>> inbox() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.tx;
}

// closed means the command was not sent; the other two mean it was sent but brought no answer.
enum class NoAnswer { closed, timed_out, dropped };

std::string no_answer_text(NoAnswer why) {
    switch (why) {
    case NoAnswer::closed:
        return std::string(CLOSED_CHANNEL);
    case NoAnswer::timed_out:
        return std::string(ANSWER_TIMED_OUT);
    case NoAnswer::dropped:
        break;
    }
    return std::string(ANSWER_DROPPED);
}

// Sends a command that carries an answer sender and waits up to `limit` for the answer.
template <class Command, class... Members>
std::expected<Status, NoAnswer> ask(const runtime::Sender<RenderCommand>& tx,
                                    std::chrono::milliseconds limit, Members... members) {
    auto [answer, reply] = runtime::oneshot<Status>();
    // The answer sender goes in as the last member, so a command used with ask must declare its
    // answer after the fields given in `members`.
    if (!tx.send(Command{members..., std::move(answer)})) return std::unexpected(NoAnswer::closed);
    // Giving up does not withdraw the command: it has already been sent, and the renderer may
    // still carry it out.
    auto got = reply.wait_for(limit);
    if (!got)
        return std::unexpected(got.error() == runtime::WaitError::timed_out ? NoAnswer::timed_out
                                                                            : NoAnswer::dropped);
    // The value is itself a Status, so an error reported by the renderer passes through here and
    // is not mistaken for a NoAnswer.
    return std::move(*got);
}

} // namespace

void set_render_tx(std::optional<runtime::Sender<RenderCommand>> tx) {
    auto& s = state();
    std::optional<runtime::Sender<RenderCommand>> replaced;
    {
        std::lock_guard lock(s.mutex);
        replaced = std::exchange(s.tx, std::move(tx));
    } // the old sender goes outside the lock
}

bool running() {
    return inbox().has_value();
}

Status hub_graphics_refresh() {
    note("hub_graphics_refresh");
    auto tx = inbox();
    if (!tx) return {};
    // The limit is copied inside the lambda so that the lock is released before a wait that may
    // last 30 seconds.
    const auto limit = [] {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        return s.refresh_wait;
    }();
    auto answer = ask<command::GraphicsRefresh>(*tx, limit);
    if (!answer) {
        // A failed send keeps its bare text; a timeout or a dropped request gets the "graphics
        // update: " prefix.
        if (answer.error() == NoAnswer::closed)
            return std::unexpected(no_answer_text(NoAnswer::closed));
        return std::unexpected(std::string(GRAPHICS_UPDATE_PREFIX) +
                               no_answer_text(answer.error()));
    }
    return std::move(*answer);
}

void hub_lighting(std::string_view lighting, float exposure) {
    note("hub_lighting " + std::string(lighting) + " " + number(exposure));
    auto tx = inbox();
    if (!tx) return;
    const renderer_settings::StoredSettings stored = renderer_settings::stored_settings();
    // The name is copied into a string because the command may outlive the caller's view.
    LightingSettings settings{std::string(lighting), exposure, stored.sun, stored.shadow_softness};
    (void)tx->send(command::Lighting{std::move(settings)});
}

void hub_shadows(bool on, std::uint32_t resolution) {
    note("hub_shadows " + flag(on) + " " + std::to_string(resolution));
    if (auto tx = inbox()) (void)tx->send(command::Shadows{on, resolution});
}

Status hub_color_presentation(bool calm) {
    note("hub_color_presentation " + flag(calm));
    auto tx = inbox();
    if (!tx) return {};
    const auto limit = [] {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        return s.acknowledgement_wait;
    }();
    auto answer = ask<command::ColorPresentation>(*tx, limit, calm);
    if (!answer) return std::unexpected(no_answer_text(answer.error()));
    return std::move(*answer);
}

void hub_surface_zoom(bool on) {
    note("hub_surface_zoom " + flag(on));
    if (auto tx = inbox()) (void)tx->send(command::SurfaceZoom{on});
}

std::vector<std::string> calls() {
    auto& s = state();
    std::lock_guard lock(s.record_mutex);
    return {s.calls.begin(), s.calls.end()};
}

void clear_calls() {
    auto& s = state();
    std::lock_guard lock(s.record_mutex);
    s.calls.clear();
}

std::optional<runtime::Sender<RenderCommand>> render_tx() {
    return inbox();
}

void note_call(std::string call) {
    note(std::move(call));
}

namespace testing {

void set_wait_limits(std::chrono::milliseconds refresh, std::chrono::milliseconds acknowledgement) {
    // A call that is already waiting keeps the limit it copied.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.refresh_wait = refresh;
    s.acknowledgement_wait = acknowledgement;
}

void reset() {
    // Each step takes and releases its own lock; the mutex is not recursive, so they could not run
    // under one that is already held.
    set_render_tx(std::nullopt);
    set_wait_limits(GRAPHICS_REFRESH_WAIT, COLOR_PRESENTATION_WAIT);
    clear_calls();
}

} // namespace testing
} // namespace quovix::native_renderer::api
