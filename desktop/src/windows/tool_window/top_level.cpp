/*
 * A caller first asks whether the native main window exists; if not, it fills a configuration and
 * has the window made and shown, or raises the one it already has. Making and raising both stop at
 * the first step that fails and return that step's error. Only the existence question moves itself
 * to the main loop; making and raising expect to be there already.
 */
#include "windows/tool_window/top_level.hpp"

#include "windows/native_panels/surfaces.hpp"

namespace quovix::tool_window::top_level {

bool native_main_window_exists(shell::App& app) {
    // The last argument is the answer when the loop does not run the lookup, so a silent loop
    // reads as no main window.
    return native_panels::on_main(
        app, [&app] { return app.window(std::string(native_panels::MAIN_WINDOW)).has_value(); },
        false);
}

shell::WindowConfig window_config(std::string_view label, std::string title, shell::Size size,
                                  shell::Size min_size, std::string_view page) {
    shell::WindowConfig config;
    config.label = std::string(label);
    config.title = std::move(title);
    config.size = size;
    config.min_size = min_size;
    if (!page.empty()) config.url = native_panels::app_url(page);
    config.resizable = true;
    config.always_on_top = true;
    config.centred = true;
    return config;
}

Status create_shown(shell::App& app, const shell::WindowConfig& config,
                    const std::function<Status(shell::Window&)>& prepare) {
    auto made = app.create_window(config);
    if (!made) return std::unexpected(std::move(made.error()));
    shell::Window window = *made;
    if (prepare)
        if (auto prepared = prepare(window); !prepared) return prepared;
    if (auto shown = window.show(); !shown) return shown;
    return window.focus();
}

Status raise(shell::Window& window, const std::function<void()>& after_on_top) {
    if (auto on_top = window.set_always_on_top(true); !on_top) return on_top;
    if (after_on_top) after_on_top();
    if (auto shown = window.show(); !shown) return shown;
    if (auto restored = window.unminimise(); !restored) return restored;
    return window.focus();
}

} // namespace quovix::tool_window::top_level
