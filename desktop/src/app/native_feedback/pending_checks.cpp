// Stand-ins for the checks of pending_checks.hpp that live in other modules: delete one when its
// module defines it.
#include "app/native_feedback/pending_checks.hpp"

namespace quovix::native_feedback {
namespace {

PendingResult not_built(std::string_view name) {
    return std::unexpected(std::string(name) + " is not built yet");
}

} // namespace

PendingResult smoke_points_panel(shell::App&) {
    return not_built("native_feedback::smoke_points_panel");
}
PendingResult smoke_tool_windows(shell::App&, const shell::WebView&, const shell::WebView&) {
    return not_built("native_feedback::smoke_tool_windows");
}
PendingResult smoke_edits(shell::App&, const shell::WebView&) {
    return not_built("native_feedback::smoke_edits");
}
PendingResult smoke_footer(shell::App&) {
    return not_built("native_feedback::smoke_footer");
}

} // namespace quovix::native_feedback

namespace quovix::harness {
std::expected<void, std::string> feedback_orthographic_zoom(shell::App&, native_renderer::Vec3,
                                                            native_renderer::Vec3) {
    return std::unexpected(std::string("harness::feedback_orthographic_zoom is not built yet"));
}
} // namespace quovix::harness
