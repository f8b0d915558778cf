// The window-shell operations pages call beside the command table (they are not rows of it):
// "shell_open_dialog" {title, multiple, filters: [{name, extensions}]} -> the chosen absolute
// paths, or null when cancelled, each recorded in the path registry as picked by the user;
// "shell_window" {op: "set_title" | "show" | "hide" | "focus", title?} and
// "shell_close_window" {} on the caller's own top-level window (a close the window's
// close-requested handlers may refuse). Only the top frame of the app's own pages may call
// them, and the window operations only from a window's own web view, never from a child web
// view inside another window.
#pragma once

#include "lib/ipc/invocation.hpp"

namespace quovix::shell {
class App;
}

namespace quovix::shell_routes {

inline constexpr std::string_view OPEN_DIALOG = "shell_open_dialog";
inline constexpr std::string_view WINDOW_OP = "shell_window";
inline constexpr std::string_view CLOSE_WINDOW = "shell_close_window";

// Takes the call and replies when it names one of the routes from an allowed caller (true);
// otherwise leaves it untouched (false). On the main thread.
bool handle(shell::App& app, ipc::Invocation& invocation);

} // namespace quovix::shell_routes
