/*
 * Opening takes one of two routes, chosen by whether the native main window exists at that moment:
 * a surface made through native_panels, or a top-level window made on the main loop. Both use the
 * same label, page and size, and both carry the optional script. The minimum size and the raising
 * of an existing window belong to the top-level route alone.
 */
#include "windows/tool_window/tables_window.hpp"

#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/window_titles.hpp"
#include "system/shell/shell.hpp"
#include "windows/tool_window/top_level.hpp"

namespace quovix::tables_window {

namespace {

constexpr shell::Size WINDOW_MIN_SIZE{720, 480};

// Main loop.
Status open_top_level(shell::App& app, const std::optional<std::string>& init_script) {
    const std::string label(LABEL);
    if (auto existing = app.window(label)) return tool_window::top_level::raise(*existing);

    // With a script the page is loaded only once the script is in place, so that it runs
    // before the first of the page's own scripts.
    const shell::WindowConfig config = tool_window::top_level::window_config(
        label, panel_state::window_title(app, LABEL), {int(WIDTH), int(HEIGHT)}, WINDOW_MIN_SIZE,
        init_script ? std::string_view() : PAGE);
    return tool_window::top_level::create_shown(
        app, config, [&init_script](shell::Window& window) -> Status {
            // Without a script the configuration already held the page's address, so nothing is
            // left to load here.
            if (!init_script) return {};
            if (auto installed = window.webview().add_init_script(*init_script); !installed)
                return installed;
            return window.webview().navigate(native_panels::app_url(PAGE));
        });
}

} // namespace

Status tables_window_open(shell::App& app) {
    return open_window(app, std::nullopt);
}

Status open_window(shell::App& app, std::optional<std::string> init_script) {
    if (tool_window::top_level::native_main_window_exists(app))
        return native_panels::open_impl(app, LABEL, PAGE, WIDTH, HEIGHT, false,
                                        std::move(init_script), true);
    // The closure owns the script, so the work on the main loop does not lean on this function's
    // parameter.
    return tool_window::top_level::on_main(
        app, [&app, script = std::move(init_script)] { return open_top_level(app, script); });
}

} // namespace quovix::tables_window
