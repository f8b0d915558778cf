// The bodies that live in the dispatch layer itself.
#include "lib/ipc/dispatcher.hpp"
#include "lib/ipc/render_checks.hpp"
#include "lib/script_text.hpp"
#include "native_renderer/startup.hpp"
#include "native_renderer/switches.hpp"

#include <cmath>
#include <cstdlib>

namespace quovix::ipc {
namespace {

// Nothing compares it beyond its first word; the page's health check counts 21 characters.
constexpr std::string_view PING_REPLY = "pong - Quovix Desktop";
// Stops the build if an edit to the text changes its length, which the page's health check relies
// on.
static_assert(PING_REPLY.size() == 21);

// Turns the outcome of a send into a reply: null once the command is handed over, otherwise the
// sender's error text. Null therefore says nothing about whether the renderer has carried the
// command out.
BodyResult sent(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return reply_null();
}

} // namespace

// The finite test has to be there because NaN fails both comparisons and would slip through. With
// 0.0005 the second test rejects the range, while 1.0 passes because the upper bound is inclusive.
std::expected<PointCheck, std::string> point_check_command(float range_m, bool cancel) {
    // Compared in f32, the type the range arrives in, so that 0.001 from the page passes.
    if (!std::isfinite(range_m) || range_m < 0.001f || range_m > 1.0f)
        return std::unexpected(std::string(POINT_CHECK_RANGE_ERROR));
    return PointCheck{range_m, cancel};
}

std::expected<FocusPivot, std::string>
focus_pivot_command(std::optional<std::array<float, 3>> point) {
    // An absent point skips the loop and is passed on as none; for a given point, one NaN or
    // infinite coordinate is enough to refuse the whole command.
    if (point)
        for (float v : *point)
            if (!std::isfinite(v)) return std::unexpected(std::string(FOCUS_PIVOT_ERROR));
    return FocusPivot{point};
}

std::expected<ClipSelection, std::string> clip_selection_command(float margin, bool capture) {
    if (!std::isfinite(margin) || margin < 0.0f) // -0.0 < 0.0 is false: negative zero passes
        return std::unexpected(std::string(CLIP_MARGIN_ERROR));
    return ClipSelection{margin, capture};
}

// The renderer commands share one pattern: read the arguments, build a checked command, and send
// it only if the check passed, so a refused value never reaches send_render.
void register_app_commands(Dispatcher& d) {
    d.register_body("ping", [](const Args&, const CallContext&) -> BodyResult {
        return reply_string(PING_REPLY);
    });
    d.register_body("native_bcf_test_enabled", [](const Args&, const CallContext&) -> BodyResult {
        const char* v = std::getenv("QUOVIX_NATIVE_BCF_PANEL_TEST");
        // Exactly "1" switches this on; "true", "0" and an unset variable all answer false.
        return reply_bool(v && std::string_view(v) == "1");
    });
    d.register_body("demesh_report_enabled", [](const Args&, const CallContext&) -> BodyResult {
        const char* v = std::getenv("QUOVIX_DEMESH_REPORT");
        // Unlike the switch above, the value is not compared with "1": a variable set to "0" also
        // answers true.
        return reply_bool(v && script_text::valid_utf8(v));
    });
    // The main window is the viewer unless the native renderer is in use and has not given up.
    d.register_body(
        "desktop_main_viewer_enabled", [](const Args&, const CallContext&) -> BodyResult {
            // Renderer disabled gives true; enabled with no fallback gives false; enabled with the
            // fallback active gives true. The flag is read on each call, so the answer can change
            // while the program runs.
            return reply_bool(!native_renderer::enabled() || native_renderer::WEBVIEW_FALLBACK_ACTIVE.load());
        });
    d.register_body("native_point_check", [](const Args& a, const CallContext&) -> BodyResult {
        auto cmd = point_check_command(a.get<float>("range"), a.get<bool>("cancel"));
        if (!cmd) return std::unexpected(std::move(cmd.error()));
        return sent(send_render(*cmd));
    });
    d.register_body("native_spike_focus_pivot",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        auto cmd = focus_pivot_command(a.optional<std::array<float, 3>>("point"));
                        if (!cmd) return std::unexpected(std::move(cmd.error()));
                        return sent(send_render(*cmd));
                    });
    // Carries no values, so there is nothing to check before sending.
    d.register_body("native_spike_clip_model", [](const Args&, const CallContext&) -> BodyResult {
        return sent(send_render(ClipModel{}));
    });
    d.register_body(
        "native_spike_clip_selection", [](const Args& a, const CallContext&) -> BodyResult {
            // A margin of 0 is accepted; -0.5 comes back as the margin error and nothing is sent.
            auto cmd = clip_selection_command(a.get<float>("margin"), a.get<bool>("capture"));
            if (!cmd) return std::unexpected(std::move(cmd.error()));
            return sent(send_render(*cmd));
        });
}

} // namespace quovix::ipc
