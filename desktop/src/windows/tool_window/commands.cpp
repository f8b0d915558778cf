#include "windows/tool_window/commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "windows/tool_window/export_window.hpp"
#include "windows/tool_window/popups.hpp"
#include "windows/tool_window/tables_window.hpp"
#include "windows/tool_window/tool_windows.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace quovix::tool_window {

namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;

BodyResult done(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return ipc::reply_null();
}

// The argument decoder has checked the record: an object whose four members are numbers. A
// member that were not one would read as NaN, which the surface layer refuses as an anchor.
native_panels::Anchor anchor_of(const ipc::JsonArg& arg) {
    const auto v = nlohmann::json::parse(arg.text, nullptr, false);
    auto number = [&v](const char* key) {
        if (!v.is_object()) return std::numeric_limits<double>::quiet_NaN();
        auto it = v.find(key);
        return it != v.end() && it->is_number() ? it->get<double>()
                                                : std::numeric_limits<double>::quiet_NaN();
    };
    return {number("x"), number("y"), number("width"), number("height")};
}

std::optional<native_panels::Anchor> optional_anchor(const Args& a) {
    const auto* arg = a.find<ipc::JsonArg>("anchor");
    if (!arg) return std::nullopt;
    return anchor_of(*arg);
}

const std::string& text(const Args& a, std::string_view key) {
    return a.get<std::string>(key);
}

} // namespace

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    shell::App* handle = &app;
    dispatcher.register_body("native_tool_window_open",
                             [handle](const Args& a, const CallContext&) {
                                 return done(native_tool_window_open(*handle, text(a, "tool")));
                             });
    dispatcher.register_body("native_tool_window_fit", [handle](const Args& a, const CallContext&) {
        return done(native_tool_window_fit(*handle, text(a, "tool"), a.get<double>("height")));
    });
    dispatcher.register_body("native_tool_window_close",
                             [handle](const Args& a, const CallContext&) {
                                 return done(native_tool_window_close(*handle, text(a, "tool")));
                             });
    dispatcher.register_body(
        "native_tool_popup_toggle", [handle](const Args& a, const CallContext& c) {
            return done(native_tool_popup_toggle(*handle, c.caller.webview_label, text(a, "tool"),
                                                 optional_anchor(a)));
        });
    dispatcher.register_body(
        "native_grids_popup_toggle", [handle](const Args& a, const CallContext& c) {
            return done(native_grids_popup_toggle(*handle, c.caller.webview_label,
                                                  anchor_of(a.get<ipc::JsonArg>("anchor"))));
        });
    dispatcher.register_body(
        "native_tool_popup_anchor", [handle](const Args& a, const CallContext& c) {
            return done(native_tool_popup_anchor(*handle, c.caller.webview_label, text(a, "tool"),
                                                 anchor_of(a.get<ipc::JsonArg>("anchor"))));
        });
    dispatcher.register_body(
        "native_grids_popup_anchor", [handle](const Args& a, const CallContext& c) {
            return done(native_tool_popup_anchor(*handle, c.caller.webview_label, "grids",
                                                 anchor_of(a.get<ipc::JsonArg>("anchor"))));
        });
    dispatcher.register_body("native_popup_open", [handle](const Args& a, const CallContext& c) {
        return done(
            native_popup_open(*handle, c.caller.webview_label, text(a, "id"), optional_anchor(a)));
    });
    dispatcher.register_body("native_popup_close", [handle](const Args& a, const CallContext&) {
        return done(native_popup_close(*handle, text(a, "id")));
    });
    dispatcher.register_body("native_popup_dispose", [handle](const Args& a, const CallContext&) {
        return done(native_popup_dispose(*handle, text(a, "id")));
    });
    dispatcher.register_body("tables_window_open", [handle](const Args&, const CallContext&) {
        return done(tables_window::tables_window_open(*handle));
    });
    dispatcher.register_body("export_window_open", [handle](const Args&, const CallContext&) {
        return done(export_window::export_window_open(*handle));
    });
}

} // namespace quovix::tool_window
