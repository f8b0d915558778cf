/*
 * Looks up the main window through on_main, with false as the fallback argument, and raises an
 * existing window by a chain of shell calls in which a failed step returns its own status at once.
 */
#include "tool_window/top_level.hpp"

#include "native_panels/surfaces.hpp"

namespace quovix::tool_window::top_level {

bool native_main_window_exists(shell::App& app) {
    return native_panels::on_main(
        app, [&app] { return app.window(std::string(native_panels::MAIN_WINDOW)).has_value(); },
        false);
}

Status raise(shell::Window& window, const std::function<void()>& after_on_top) {
    if (auto on_top = window.set_always_on_top(true); !on_top) return on_top;
    if (after_on_top) after_on_top();
    if (auto shown = window.show(); !shown) return shown;
    if (auto restored = window.unminimise(); !restored) return restored;
    return window.focus();
}

} // namespace quovix::tool_window::top_level
