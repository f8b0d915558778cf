#include "tool_window/top_level.hpp"

#include "lib/schemes.hpp"
#include "shell/shell.hpp"

namespace quovix::tool_window::top_level {

std::string page_url(std::string_view page) {
    return std::string(schemes::app_scheme) + "://localhost/" + std::string(page);
}

std::expected<void, std::string> raise(shell::Window& window,
                                       const std::function<void()>& after_on_top) {
    if (auto on_top = window.set_always_on_top(true); !on_top) return on_top;
    if (after_on_top) after_on_top();
    if (auto shown = window.show(); !shown) return shown;
    if (auto restored = window.unminimise(); !restored) return restored;
    return window.focus();
}

} // namespace quovix::tool_window::top_level
