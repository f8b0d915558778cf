/*
 * Opens the marketplace page as a surface of the native main window. The side is normalised and
 * put into the page address on the calling thread; the window check and the opening then run on
 * the main loop, and their error text travels back to the command's caller.
 */
#include "windows/marketplace_window/marketplace_window.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "system/shell/shell.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/tool_window/top_level.hpp"

namespace quovix::marketplace_window {

using Status = std::expected<void, std::string>;

std::string_view normalize_side(std::string_view side) {
    return side == "right" ? "right" : "left";
}

Status marketplace_window_open(shell::App& app, std::string_view side) {
    // The address ends in "left" or "right" whatever the caller sent.
    std::string page = std::string(MARKETPLACE_PAGE) + std::string(normalize_side(side));
    // page is a local captured by reference, which relies on on_main() not returning before the
    // closure is finished with it.
    return tool_window::top_level::on_main(app, [&app, &page]() -> Status {
        // Checked on the main loop: the window shell's registry is not read from workers.
        if (!app.window(std::string(native_panels::MAIN_WINDOW)))
            return std::unexpected(std::string(NEEDS_NATIVE_LAYOUT));
        return native_panels::open(app, MARKETPLACE_WINDOW, page, MARKETPLACE_WIDTH,
                                   MARKETPLACE_HEIGHT, false);
    });
}

void register_marketplace_window_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body(
        "marketplace_window_open",
        [&app](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            auto opened = marketplace_window_open(app, a.get<std::string>("side"));
            if (!opened) return std::unexpected(opened.error());
            return ipc::reply_null();
        });
}

} // namespace quovix::marketplace_window
