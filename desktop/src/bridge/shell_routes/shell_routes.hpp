// The window-shell operations pages call beside the command table (they are not rows of it):
// "shell_open_dialog" {title, multiple, filters: [{name, extensions}]} -> the chosen absolute
// paths, or null when cancelled, each recorded in the path registry as picked by the user;
// "shell_save_dialog" {title, defaultPath, filters: [at most one {name, extensions: [one]}]} ->
// the chosen absolute path, or null when cancelled, recorded as picked too; the dialog opens in
// the folder of an absolute defaultPath and proposes its file name;
// "shell_window" {op: "set_title" | "show" | "hide" | "focus", title?} and
// "shell_close_window" {} on the caller's own top-level window (a close the window's
// close-requested handlers may refuse). Only the top frame of the app's own pages may call
// them, and the window operations only from a window's own web view, never from a child web
// view inside another window.
// "shell_open_url" {url} hands an http or https address with a host to the default browser and
// refuses every other address (file:, a .desktop file, a script), so a link in a model cannot
// start a local program. "shell_show_in_folder" {path} opens the folder that holds an existing
// regular file, never the file itself.
#pragma once

#include "bridge/ipc/invocation.hpp"

namespace quovix::shell {
class App;
}

namespace quovix::shell_routes {

inline constexpr std::string_view OPEN_DIALOG = "shell_open_dialog";
inline constexpr std::string_view SAVE_DIALOG = "shell_save_dialog";
inline constexpr std::string_view WINDOW_OP = "shell_window";
inline constexpr std::string_view CLOSE_WINDOW = "shell_close_window";
inline constexpr std::string_view OPEN_URL = "shell_open_url";
inline constexpr std::string_view SHOW_IN_FOLDER = "shell_show_in_folder";

inline constexpr std::string_view URL_REFUSED =
    "shell_open_url: only http:// and https:// addresses with a host name are opened";
inline constexpr std::string_view PATH_REFUSED =
    "shell_show_in_folder: not the absolute path of an existing file";

// True for an http or https address (scheme in any case) with a non-empty host and no white
// space, control character or backslash anywhere.
bool is_web_address(std::string_view url);

// The file: address of a local folder, every byte but the unreserved ones and "/" escaped.
std::string folder_uri(std::string_view directory);

// Takes the call and replies when it names one of the routes from an allowed caller (true);
// otherwise leaves it untouched (false). On the main thread.
bool handle(shell::App& app, ipc::Invocation& invocation);

} // namespace quovix::shell_routes
