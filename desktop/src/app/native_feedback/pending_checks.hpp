// The GUI checks the main GUI smoke runs after its own groups, in its order, each defined by
// its own module (panels, tool_windows, edits_check, footer_demesh and the harness's renderer
// checks); declared here together so the smoke reads as the sequence it is.
#pragma once

#include "viewer/native_renderer/records.hpp"

#include <expected>
#include <string>

namespace quovix::shell {
class App;
class WebView;
} // namespace quovix::shell

namespace quovix::native_feedback {

using PendingResult = std::expected<void, std::string>;

// The point-cloud tool window.
PendingResult smoke_points_panel(shell::App& app);
// Section, clip, walk, measurement and markup windows.
PendingResult smoke_tool_windows(shell::App& app, const shell::WebView& tools,
                                 const shell::WebView& right);
// Deletion, undo and redo, attribute edits and their exports.
PendingResult smoke_edits(shell::App& app, const shell::WebView& top);
// The status bar's detail selector and frame-rate state.
PendingResult smoke_footer(shell::App& app);

} // namespace quovix::native_feedback

namespace quovix::harness {
// An orthographic eye inside the wall between `back` and `front` still picks the front face.
std::expected<void, std::string> feedback_orthographic_zoom(shell::App& app,
                                                            native_renderer::Vec3 back,
                                                            native_renderer::Vec3 front);
} // namespace quovix::harness
