// The marketplace of a dock side in native renderer mode: a modal surface of the native main
// window, labelled "native-marketplace". There is no top-level window for it: the web viewer
// shows its marketplace as a dialog inside the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::marketplace_window {

inline constexpr std::string_view MARKETPLACE_WINDOW = "native-marketplace";
inline constexpr std::string_view MARKETPLACE_PAGE = "index.html?panel=marketplace&side=";
inline constexpr double MARKETPLACE_WIDTH = 980;
inline constexpr double MARKETPLACE_HEIGHT = 760;
inline constexpr std::string_view NEEDS_NATIVE_LAYOUT =
    "the Marketplace window needs the native layout";

// "right" only for exactly "right"; anything else is the left side.
std::string_view normalize_side(std::string_view side);

// Opens (or lays out again and re-focuses) the surface for `side`. An open surface keeps the page
// of its first open: the page follows "marketplace.request" to change sides. Any thread.
std::expected<void, std::string> marketplace_window_open(shell::App& app, std::string_view side);

// The asynchronous command marketplace_window_open {"side": string}.
void register_marketplace_window_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::marketplace_window
