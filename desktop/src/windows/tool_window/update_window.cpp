/*
 * The update page gets one of two homes, decided by whether the native main window exists when the
 * call reaches that choice. In native mode the call first waits for that window and fails if it
 * never appears. The top-level form answers a close request by hiding itself.
 */
#include "windows/tool_window/update_window.hpp"

#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/tool_window/top_level.hpp"

#include <thread>

namespace quovix::update_window {
namespace {

// Main loop.
Status open_top_level(shell::App& app) {
    const std::string label(LABEL);
    if (app.window(label)) return {};
    // Filled in directly and not by top_level::window_config, which would also keep the window
    // above the others.
    shell::WindowConfig config;
    config.label = label;
    config.title = std::string(TITLE);
    config.size = {WINDOW_WIDTH, WINDOW_HEIGHT};
    config.url = native_panels::app_url(PAGE);
    config.centred = true;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    // A close only hides it: the page and its check live on, and the next open finds it.
    if (auto handled = window->add_event_handler([&app, label](const shell::WindowEvent& event) {
            if (event.kind != shell::WindowEvent::Kind::close_requested) return false;
            // The hide is posted to the main loop, and the window is looked up again by label
            // there, since it may be gone by the time the task runs.
            runtime::post_main([&app, label] {
                if (auto w = app.window(label)) (void)w->hide();
            });
            // True marks the request as handled, so the window is hidden in place of being closed.
            return true;
        });
        !handled)
        return handled;
    return window->show();
}

} // namespace

Status update_window_open(shell::App& app, bool native_mode, std::chrono::milliseconds pause) {
    if (native_mode) {
        bool found = false;
        // A look that finds the window ends the loop before the sleep. With the default pause, 50
        // misses add up to about five seconds of sleeping.
        for (int i = 0; i < MAIN_WINDOW_TRIES && !(found = tool_window::top_level::native_main_window_exists(app)); ++i)
            std::this_thread::sleep_for(pause);
        if (!found) return std::unexpected(std::string(NOT_READY));
    }
    // Looked up afresh whatever native_mode says: a main window that exists gets the surface even
    // when the caller did not ask for the wait.
    if (tool_window::top_level::native_main_window_exists(app)) {
        if (native_panels::find(LABEL)) return {};
        return native_panels::open_impl(app, LABEL, PAGE, SURFACE_WIDTH, SURFACE_HEIGHT, false, std::nullopt, false);
    }
    return tool_window::top_level::on_main(app, [&app] { return open_top_level(app); });
}

} // namespace quovix::update_window
