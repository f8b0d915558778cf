/*
 * Notes each hub call in a bounded record, then passes a command to the renderer thread, either
 * without waiting or with a limited wait for its answer. The note comes before the check for a
 * running renderer, so the record also holds calls that did nothing. One shared State keeps the
 * waits and the record under separate mutexes, and neither is held while an answer is awaited.
 */
#include "viewer/native_renderer/api.hpp"

#include <charconv>
#include <deque>
#include <mutex>

namespace quovix::native_renderer::api {
namespace {

constexpr std::size_t KEPT_CALLS = 1024;

struct State {
    std::mutex mutex; // the two test waits
    std::chrono::milliseconds refresh_wait = GRAPHICS_REFRESH_WAIT;
    std::chrono::milliseconds acknowledgement_wait = COLOR_PRESENTATION_WAIT;
    std::mutex record_mutex;
    std::deque<std::string> calls;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so callers need
// no set-up step.
State& state() {
    static State s;
    return s;
}

// Drops the oldest line once the record is full, so it stays at KEPT_CALLS however long the
// program runs.
void note(std::string call) {
    auto& s = state();
    std::lock_guard lock(s.record_mutex);
    if (s.calls.size() == KEPT_CALLS) s.calls.pop_front();
    s.calls.push_back(std::move(call));
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

// Gives the shortest text that reads back as the same float, whatever the locale: 1.0f becomes "1"
// and 1.25f "1.25". 32 characters are ample for that form.
std::string number(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// Returns a copy, so the lock is released before the caller starts waiting.
std::chrono::milliseconds wait_of(std::chrono::milliseconds State::*which) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.*which;
}

} // namespace

Status hub_graphics_refresh() {
    note("hub_graphics_refresh");
    // The settings commands work the same in the web viewer, where no renderer runs.
    if (!running()) return {};
    return ask<void>(
        [](AnswerSender answer) { return command::GraphicsRefresh{std::move(answer)}; },
        wait_of(&State::refresh_wait), GRAPHICS_REFRESH_TIMED_OUT);
}

void hub_lighting(std::string_view lighting, float exposure) {
    note("hub_lighting " + std::string(lighting) + " " + number(exposure));
    if (!running()) return;
    const renderer_settings::StoredSettings stored = renderer_settings::stored_settings();
    // The command is handled on another thread after this call may have returned, so it owns a
    // copy of the text instead of the caller's view.
    LightingSettings settings{std::string(lighting), exposure, stored.sun, stored.shadow_softness};
    (void)send_render(command::Lighting{std::move(settings)});
}

// Needs no running() check: a failed send is dropped, which leaves the call without effect.
void hub_shadows(bool on, std::uint32_t resolution) {
    note("hub_shadows " + flag(on) + " " + std::to_string(resolution));
    (void)send_render(command::Shadows{on, resolution});
}

Status hub_color_presentation(bool calm) {
    note("hub_color_presentation " + flag(calm));
    if (!running()) return {};
    return ask<void>(
        [calm](AnswerSender answer) {
            return command::ColorPresentation{calm, std::move(answer)};
        },
        wait_of(&State::acknowledgement_wait), COLOR_PRESENTATION_TIMED_OUT);
}

void hub_surface_zoom(bool on) {
    note("hub_surface_zoom " + flag(on));
    (void)send_render(command::SurfaceZoom{on});
}

// Copies the record under its lock, so the caller's list doesn't change as later calls are noted.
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

void note_call(std::string call) {
    note(std::move(call));
}

namespace testing {

void set_wait_limits(std::chrono::milliseconds refresh, std::chrono::milliseconds acknowledgement) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.refresh_wait = refresh;
    s.acknowledgement_wait = acknowledgement;
}

// Takes the two locks one after the other through the helpers, never nested.
void reset() {
    set_render_tx(std::nullopt);
    set_wait_limits(GRAPHICS_REFRESH_WAIT, COLOR_PRESENTATION_WAIT);
    clear_calls();
}

} // namespace testing
} // namespace quovix::native_renderer::api
