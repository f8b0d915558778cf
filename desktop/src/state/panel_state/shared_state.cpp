#include "state/panel_state/shared_state.hpp"

#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/renderer_port.hpp"
#include "state/panel_state/window_titles.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <exception>

namespace quovix::panel_state {

namespace {

std::mutex g_registry_mutex;
std::shared_ptr<SharedState> g_registered;

// What one write hands on after the lock is released.
struct Written {
    std::optional<Change> change;
    std::vector<ModelRecord> models; // copied only when the change is forwarded
};

void forward(const Change& change, const std::vector<ModelRecord>& models) {
    // A fault in the forwarding must not keep the change from the web views (the listeners'
    // faults are dropped there).
    notify_change_listeners(change, models);
}

// What set_shared does after emitting a change of one of the keys other parts of the program
// follow.
void follow_up(shell::App* app, const Change& change) {
    // The panel layout moves windows, which only the main loop may do; a write may come from
    // any thread. Its result is the layout's business: the hub ignores it.
    if (change.key == "renderer.memoryAdvice") {
        if (!app) return;
        runtime::post_main([app, shown = !change.value->is_null()] {
            if (auto advice = renderer_port().memory_advice) advice(*app, shown);
        });
    } else if (change.key == "renderer.memoryAdviceHeight") {
        if (!app || !change.value->is_number()) return;
        runtime::post_main([app, height = change.value->get<double>()] {
            if (auto advice = renderer_port().memory_advice_height) advice(*app, height);
        });
    } else if (change.key == LOCALE_KEY && app) {
        refresh_window_titles(*app);
    }
}

template <class Op>
Written write(SharedState& state, bool forwarded, Op&& op) {
    return state.with_hub([&](StateHub& hub) {
        Written w{op(hub), {}};
        if (forwarded && w.change) w.models = hub.models();
        return w;
    });
}

} // namespace

void SharedState::emit(const Change& change) {
    if (watcher_) {
        try {
            watcher_(change);
        } catch (...) {
            // A watcher's failure keeps the change from no web view.
        }
    }
    try {
        if (emitter_) return emitter_(change);
        if (!app_) return;
        std::string text = to_json_text(change);
        runtime::post_main([self = weak_from_this(), text = std::move(text)] {
            // Only the hub still registered has a live app to deliver to.
            auto state = self.lock();
            if (state && state == shared_state() && state->app())
                emit_to_webviews(*state->app(), text);
        });
    } catch (...) {
        // Emission failures are ignored; the change stays applied.
    }
}

void emit_to_webviews(shell::App& app, std::string_view json_text) {
    // One script for all views: the payload is escaped once however many views there are.
    const std::string script = shell::emit_script(CHANGED_EVENT, json_text);
    for (const std::string& label : app.webview_labels())
        if (auto view = app.webview(label)) view->evaluate_javascript(script);
}

std::shared_ptr<SharedState> manage(shell::App& app) {
    auto state = std::make_shared<SharedState>(&app);
    std::lock_guard lock(g_registry_mutex);
    g_registered = state;
    return state;
}

std::shared_ptr<SharedState> shared_state() {
    std::lock_guard lock(g_registry_mutex);
    return g_registered;
}

std::shared_ptr<SharedState> shared_state(const shell::App& app) {
    std::lock_guard lock(g_registry_mutex);
    if (g_registered && g_registered->app() == &app) return g_registered;
    return nullptr;
}

void unmanage(const shell::App& app) {
    std::lock_guard lock(g_registry_mutex);
    if (g_registered && g_registered->app() == &app) g_registered.reset();
}

void set_shared(SharedState& state, std::string_view key, Json value, std::string_view origin) {
    Written w =
        write(state, true, [&](StateHub& hub) { return hub.set(key, std::move(value), origin); });
    if (!w.change) return;
    forward(*w.change, w.models);
    state.emit(*w.change);
    follow_up(state.app(), *w.change);
}

void patch_shared(SharedState& state, std::string_view key, std::span<const ElementId> add,
                  std::span<const ElementId> remove, std::string_view origin) {
    // Sorted before the lock is taken: a large list must not hold up other writers.
    const PreparedIds added = prepare_ids(add);
    const PreparedIds removed = prepare_ids(remove);
    Written w = write(state, true, [&](StateHub& hub) {
        return hub.patch_prepared(key, added, removed, origin);
    });
    if (!w.change) return;
    forward(*w.change, w.models);
    state.emit(*w.change);
}

void post_notice(SharedState& state, std::string_view text) {
    auto changes = state.with_hub([&](StateHub& hub) { return hub.post_notice(text); });
    for (const Change& change : changes) state.emit(change);
}

void post_error_notice(SharedState& state, std::string_view text) {
    auto changes = state.with_hub([&](StateHub& hub) { return hub.post_notice(text, "error"); });
    for (const Change& change : changes) state.emit(change);
}

void post_error_notice(SharedState& state, std::string_view text, const NoticeAction& action) {
    auto changes =
        state.with_hub([&](StateHub& hub) { return hub.post_notice(text, "error", action); });
    for (const Change& change : changes) state.emit(change);
}

void set_shared(shell::App& app, std::string_view key, Json value, std::string_view origin) {
    if (auto state = shared_state(app)) set_shared(*state, key, std::move(value), origin);
}

void patch_shared(shell::App& app, std::string_view key, std::span<const ElementId> add,
                  std::span<const ElementId> remove, std::string_view origin) {
    if (auto state = shared_state(app)) patch_shared(*state, key, add, remove, origin);
}

void broadcast(SharedState& state, const std::vector<ModelRecord>& models,
               const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        forward(change, models);
        state.emit(change);
    }
}

void broadcast(shell::App& app, const std::vector<ModelRecord>& models,
               const std::vector<Change>& changes) {
    if (auto state = shared_state(app)) broadcast(*state, models, changes);
}

void post_notice_text(shell::App& app, std::string_view text) {
    if (auto state = shared_state(app)) post_notice(*state, text);
}

void publish_renderer_value(shell::App& app, std::string_view key, Json value) {
    auto state = shared_state(app);
    if (!state) return;
    auto change =
        state->with_hub([&](StateHub& hub) { return hub.set(key, std::move(value), HUB_ORIGIN); });
    if (change) state->emit(*change);
}

} // namespace quovix::panel_state
