// Two short checks over one web view each, used by the lifecycle and residency checks: the main
// window mounts the web viewer only once it has to take over from the native one, and the
// settings window shows the automatic geometry budget as advice, with no control to change it.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view SETTINGS_SURFACE = "native-settings";

// Once the web viewer took over: "main" shows it (viewerMode "webview", a canvas, the
// model-loader hook).
CheckResult fallback_main_test(shell::App& app);

// Opens the settings window, waits for the budget recommendation without an editable control
// and needs a budget in force; the settings surface is closed on every path, and a failure to
// close it is the check's outcome.
CheckResult residency_panel_test(shell::App& app);

// The page condition of the settings step: a recommendation shown, and no input or button inside
// the budget's block.
inline constexpr std::string_view BUDGET_WITHOUT_CONTROL =
    "!!document.querySelector('[data-budget-recommendation]') && "
    "!document.querySelector('[data-geometry-budget] input, [data-geometry-budget] button')";

} // namespace quovix::native_feedback
