/*
 * Translates the page's scan calls into session calls and their results into replies. The handlers
 * keep no state of their own: a scan lives in the sessions, and later calls reach it by the number
 * they pass as "session". Each session is opened under the label of the calling web view, and the
 * page-load hook uses that same label to close it.
 */
#include "models/scan_native/commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/scan_native/sessions.hpp"
#include "system/shell/shell.hpp"

#include <array>
#include <cstdint>
#include <exception>

namespace quovix::scan_native {

std::string unknown_format_text(std::string_view name) {
    return "scan: unknown format " + std::string(name);
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "scan_open", [](const ipc::Args& a, const ipc::CallContext& c) -> ipc::BodyResult {
            // Exceptions are turned into an error reply here, so a failure while reading the
            // arguments or opening reaches the page as text.
            try {
                sessions::OpenRequest r;
                r.path = a.get<std::string>("path");
                // The page names the file: refused before a byte is read unless the user gave it.
                if (!PathRegistry::global().allows(r.path))
                    return std::unexpected(path_not_allowed(r.path));
                const auto name = a.get<std::string>("format");
                const auto format = sessions::format_named(name);
                if (!format) return std::unexpected(unknown_format_text(name));
                r.format = *format;
                // Stride and origin are passed on as optionals, so leaving them out stays distinct
                // from sending a zero.
                r.stride = a.optional<std::uint64_t>("stride");
                r.origin_offset = a.optional<std::array<double, 3>>("originOffset");
                // Must be the same label the page-load hook receives, or `close_owned_by` would
                // not find the session.
                r.owner = c.caller.webview_label;
                auto info = sessions::open(r);
                if (!info) return std::unexpected(std::move(info.error()));
                return ipc::Reply::json(std::move(*info));
            } catch (const std::exception& e) {
                return std::unexpected("scan: open task failed: " + std::string(e.what()));
            }
        });
    dispatcher.register_body(
        "scan_next", [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            try {
                auto body = sessions::next(a.get<std::uint32_t>("session"),
                                           a.get<std::uint32_t>("maxPoints"));
                if (!body) return std::unexpected(std::move(body.error()));
                // The chunk goes out as raw bytes rather than JSON, unlike the reply to
                // "scan_open".
                return ipc::Reply::raw(std::move(*body));
            } catch (const std::exception& e) {
                return std::unexpected("scan: next task failed: " + std::string(e.what()));
            }
        });
    dispatcher.register_body("scan_close",
                             [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
                                 // The reply is null whatever the close did, so the page learns
                                 // nothing from it about whether the session existed.
                                 sessions::close(a.get<std::uint32_t>("session"));
                                 return ipc::reply_null();
                             });
}

void close_sessions_on_page_loads(shell::App& app) {
    app.on_any_page_load([](const std::string& label, bool finished, const std::string&) {
        // Acts at the start of a load, not at its end: by then the new page may have opened
        // sessions under the same label, and those would be closed too.
        if (!finished) sessions::close_owned_by(label);
    });
}

} // namespace quovix::scan_native
