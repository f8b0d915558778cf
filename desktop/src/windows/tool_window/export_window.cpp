#include "windows/tool_window/export_window.hpp"

#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "system/shell/shell.hpp"
#include "windows/tool_window/top_level.hpp"

#include <limits>

namespace quovix::export_window {

namespace {

using panel_state::Json;

constexpr shell::Size WINDOW_MIN_SIZE{360, 280};

std::uint64_t next_request(const std::optional<Json>& stored) {
    if (stored && stored->is_number_integer()) {
        // Integers are stored signed or unsigned by how they were written.
        if (stored->is_number_unsigned()) {
            const auto n = stored->get<std::uint64_t>();
            if (n < std::numeric_limits<std::uint64_t>::max()) return n + 1;
        } else if (const auto n = stored->get<std::int64_t>(); n >= 0) {
            return std::uint64_t(n) + 1;
        }
    }
    return 1;
}

bool export_busy(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return false;
    return state->with_hub([](panel_state::StateHub& hub) {
        auto status = hub.value_ptr(STATUS_KEY);
        if (!status || !status->is_object()) return false;
        auto busy = status->find("busy");
        return busy != status->end() && busy->is_boolean() && busy->get<bool>();
    });
}

// The close guard: a close asked for during an export is refused with a notice; once the window
// is gone the status is reset, so that the next window does not start out busy.
bool guard(shell::App& app, const shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    if (event.kind == Kind::close_requested) {
        if (!export_busy(app)) return false;
        panel_state::post_notice_text(app, BUSY_NOTICE);
        return true;
    }
    if (event.kind == Kind::destroyed)
        panel_state::set_shared(app, STATUS_KEY, Json{{"busy", false}});
    return false;
}

// Main loop.
Status open_top_level(shell::App& app) {
    const std::string label(LABEL);
    if (auto existing = app.window(label))
        return tool_window::top_level::raise(*existing, [&app] { request_options(app); });

    const shell::WindowConfig config =
        tool_window::top_level::window_config(label, panel_state::window_title(app, LABEL),
                                              {int(WIDTH), int(HEIGHT)}, WINDOW_MIN_SIZE, PAGE);
    return tool_window::top_level::create_shown(app, config, [&app](shell::Window& window) {
        if (auto guarded = window.add_event_handler(
                [&app](const shell::WindowEvent& event) { return guard(app, event); });
            !guarded)
            return guarded;
        request_options(app);
        return Status{};
    });
}

} // namespace

void request_options(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return;
    // One hold for the read and the write: two opens at once must not both write the same
    // number, or the page would prepare only once.
    std::vector<panel_state::ModelRecord> models;
    auto written = state->with_hub([&models](panel_state::StateHub& hub) {
        const std::uint64_t next = next_request(hub.value(REQUEST_KEY));
        auto change = hub.set(REQUEST_KEY, Json(next), panel_state::HUB_ORIGIN);
        if (change) models = hub.models();
        return change;
    });
    if (written) panel_state::broadcast(*state, models, {*written});
}

Status export_window_open(shell::App& app) {
    if (tool_window::top_level::native_main_window_exists(app)) {
        request_options(app);
        return native_panels::open(app, LABEL, PAGE, WIDTH, HEIGHT, false);
    }
    return tool_window::top_level::on_main(app, [&app] { return open_top_level(app); });
}

} // namespace quovix::export_window
