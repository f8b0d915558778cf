// The bodies that live in the dispatch layer itself.
#include "bridge/ipc/dispatcher.hpp"
#include "base/script_text/script_text.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/switches.hpp"

#include <cstdlib>

namespace quovix::ipc {
namespace {

// Nothing compares it beyond its first word; the page's health check counts 21 characters.
constexpr std::string_view PING_REPLY = "pong - Quovix Desktop";
static_assert(PING_REPLY.size() == 21);

} // namespace

void register_app_commands(Dispatcher& d) {
    d.register_body("ping", [](const Args&, const CallContext&) -> BodyResult {
        return reply_string(PING_REPLY);
    });
    d.register_body("native_bcf_test_enabled", [](const Args&, const CallContext&) -> BodyResult {
        const char* v = std::getenv("QUOVIX_NATIVE_BCF_PANEL_TEST");
        return reply_bool(v && std::string_view(v) == "1");
    });
    d.register_body("demesh_report_enabled", [](const Args&, const CallContext&) -> BodyResult {
        const char* v = std::getenv("QUOVIX_DEMESH_REPORT");
        return reply_bool(v && script_text::valid_utf8(v));
    });
    // The main window is the viewer unless the native renderer is in use and has not given up.
    d.register_body(
        "desktop_main_viewer_enabled", [](const Args&, const CallContext&) -> BodyResult {
            return reply_bool(!native_renderer::enabled() || native_renderer::WEBVIEW_FALLBACK_ACTIVE.load());
        });
}

} // namespace quovix::ipc
