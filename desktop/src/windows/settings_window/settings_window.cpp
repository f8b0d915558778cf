#include "windows/settings_window/settings_window.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/shell.hpp"
#include "windows/tool_window/top_level.hpp"

namespace quovix::renderer_settings {

std::atomic<std::uint64_t> SETTINGS_OPEN_REQUEST{0};

namespace {

using Status = std::expected<void, std::string>;

constexpr shell::Size WINDOW_SIZE{500, 640};
constexpr shell::Size WINDOW_MIN_SIZE{360, 280};

// Steps that touch windows, on the main thread.
Status bring_up(shell::App& app) {
    if (app.window(std::string(native_panels::MAIN_WINDOW)))
        return native_panels::open(app, SETTINGS_WINDOW, SETTINGS_PAGE, WINDOW_SIZE.width,
                                   WINDOW_SIZE.height, false);
    if (auto window = app.window(std::string(SETTINGS_WINDOW))) {
        if (auto on_top = window->set_always_on_top(true); !on_top) return on_top;
        (void)window->show();
        (void)window->unminimise();
        return window->focus();
    }
    return tool_window::top_level::create_shown(
        app, tool_window::top_level::window_config(SETTINGS_WINDOW,
                                                   panel_state::window_title(app, SETTINGS_WINDOW),
                                                   WINDOW_SIZE, WINDOW_MIN_SIZE, SETTINGS_PAGE));
}

} // namespace

Status renderer_settings_open(shell::App& app, std::optional<std::string_view> section) {
    publish_settings(app);
    const std::uint64_t request = SETTINGS_OPEN_REQUEST.fetch_add(1) + 1;
    panel_state::set_shared(
        app, SETTINGS_SECTION_KEY,
        panel_state::Json{{"request", request}, {"section", std::string(section.value_or(""))}});
    return tool_window::top_level::on_main(app, [&app] { return bring_up(app); });
}

void register_settings_window_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body(
        "renderer_settings_open",
        [&app](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            auto opened = renderer_settings_open(app, a.optional<std::string>("section"));
            if (!opened) return std::unexpected(opened.error());
            return ipc::reply_null();
        });
}

namespace testing {
void reset_open_requests() {
    SETTINGS_OPEN_REQUEST.store(0);
}
} // namespace testing

} // namespace quovix::renderer_settings
