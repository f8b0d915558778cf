// The process-wide shared-state hub: one lock around one StateHub, registered with the program
// during start-up before any window, thread or command that uses it exists, and the writing path
// every writer shares.
//
// Writing path: take the lock, apply the hub operation (and copy the model list where the change
// is forwarded), release; then, on the writer's thread, hand each change to the change listeners
// (the renderer's adapter is one) and emit it to every web view as "shared-state://changed", one
// event per change. Nothing is forwarded or emitted under the lock, so a listener may take it
// again. Emission is posted to the main loop, in the writer's order, and never waited for: a web
// view that is gone by the time the event is delivered is skipped.
#pragma once

#include "state/panel_state/hub.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::panel_state {

inline constexpr std::string_view CHANGED_EVENT = "shared-state://changed";
// The origin of native writers.
inline constexpr std::string_view HUB_ORIGIN = "hub";

class SharedState : public std::enable_shared_from_this<SharedState> {
public:
    explicit SharedState(shell::App* app) : app_(app) {}

    // Runs `fn(hub)` with the lock held and returns its result. `fn` must not emit, forward or
    // call into the window shell.
    template <class Fn>
    decltype(auto) with_hub(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(hub_);
    }

    shell::App* app() const { return app_; }

    // How changes reach the web views; the default posts each to the main loop and emits it to
    // every web view of the app. A benchmark or test may replace it before any write.
    using Emitter = std::function<void(const Change&)>;
    void set_emitter(Emitter emitter) { emitter_ = std::move(emitter); }
    void emit(const Change& change);
    // Sees every change on its way to the web views (forwarded or not), on the writer's thread,
    // before the emitter; set once, before any write. An exception it throws is dropped.
    using Watcher = std::function<void(const Change&)>;
    void set_watcher(Watcher watcher) { watcher_ = std::move(watcher); }

private:
    std::mutex mutex_;
    StateHub hub_;
    shell::App* app_;
    Emitter emitter_;
    Watcher watcher_;
};

// Registers a new, empty hub for `app`, replacing any earlier one, and returns it.
std::shared_ptr<SharedState> manage(shell::App& app);
// The registered hub; null before manage().
std::shared_ptr<SharedState> shared_state();
// The hub registered for `app`; null when there is none.
std::shared_ptr<SharedState> shared_state(const shell::App& app);
// Drops the registration of `app`'s hub (at the end of a run).
void unmanage(const shell::App& app);

// The event payload, emitted to every web view that exists when the posted task runs.
void emit_to_webviews(shell::App& app, std::string_view json_text);

// Native writers. Each takes and releases the lock itself, then forwards and emits. Without a
// registered hub they do nothing.
void set_shared(shell::App& app, std::string_view key, Json value,
                std::string_view origin = HUB_ORIGIN);
void patch_shared(shell::App& app, std::string_view key, std::span<const ElementId> add,
                  std::span<const ElementId> remove, std::string_view origin = HUB_ORIGIN);
// Forwards and emits changes made under the lock by the caller; `models` is the model list
// copied under that lock.
void broadcast(shell::App& app, const std::vector<ModelRecord>& models,
               const std::vector<Change>& changes);
void post_notice_text(shell::App& app, std::string_view text);
// A value write with origin "hub" that is emitted but not forwarded.
void publish_renderer_value(shell::App& app, std::string_view key, Json value);

// The same writes on a given hub (the IPC bodies and the benchmarks use these).
void set_shared(SharedState& state, std::string_view key, Json value, std::string_view origin);
void patch_shared(SharedState& state, std::string_view key, std::span<const ElementId> add,
                  std::span<const ElementId> remove, std::string_view origin);
void post_notice(SharedState& state, std::string_view text);
// A notice of level "error": something the user asked for did not happen. The status strip keeps
// it until the user dismisses it or another notice takes its place.
void post_error_notice(SharedState& state, std::string_view text);
// The same with an action the status strip offers beside the close button.
void post_error_notice(SharedState& state, std::string_view text, const NoticeAction& action);
void broadcast(SharedState& state, const std::vector<ModelRecord>& models,
               const std::vector<Change>& changes);

} // namespace quovix::panel_state
