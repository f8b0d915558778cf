// The surfaces check walks every panel that floats over the native viewer (tool windows,
// dialogs, the inspection popup, the delete confirmation, the update host): each must sit in the
// main window as one of its own web views, within its bounds; Escape, a click outside and its ×
// close it while the tool it drives keeps going; busy surfaces refuse a second request; and when
// it is done no extra top-level window remains.
#pragma once

#include "app/native_feedback/driver.hpp"
#include "system/shell/shell.hpp"

#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view SURFACES_DIR_REQUIRED = "Artifact directory required";
inline constexpr std::string_view SURFACES_PREVIEW_ENV = "QUOVIX_NATIVE_SURFACES_PREVIEW";

CheckResult surfaces_smoke(shell::App& app);

} // namespace quovix::native_feedback

// The check's placement rule, beside the check rather than in it (the check's own name is taken
// by its entry point).
namespace quovix::surfaces_smoke {

using native_feedback::CheckResult;

// The surface's web view when it is a child of "native-renderer" inside its client area.
std::expected<shell::WebView, std::string> check_child(shell::App& app, std::string_view label);

// The placement rule of check_child on numbers already read: empty when it holds, else the
// failure text.
std::string placement_fault(std::string_view label, const shell::Rect& child,
                            const shell::Size& client);

// "{label} closed before it could be checked": a surface gone between its wait and the lookup.
std::string closed_early(std::string_view label);

} // namespace quovix::surfaces_smoke
