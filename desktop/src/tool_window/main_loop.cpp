/*
 * Asks the shell for one window by name through run, reading an unanswered request as false.
 */
#include "tool_window/main_loop.hpp"

#include "shell/shell.hpp"

namespace quovix::tool_window::main_loop {

bool native_main_window_exists(shell::App& app) {
    return run<bool>(app, [&app] { return app.window("native-renderer").has_value(); })
        .value_or(false);
}

} // namespace quovix::tool_window::main_loop
