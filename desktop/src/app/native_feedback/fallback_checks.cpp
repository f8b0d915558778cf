/*
 * Each check finds one web view and waits for a page condition in it, handing the first failure
 * back as its result. The residency steps sit in a helper of their own, so an early return from
 * them still reaches the code that closes the window.
 */
#include "app/native_feedback/fallback_checks.hpp"

#include "state/renderer_settings/store.hpp"
#include "system/shell/shell.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/settings_window/settings_window.hpp"

#include <optional>
#include <string>

namespace quovix::native_feedback {

CheckResult fallback_main_test(shell::App& app) {
    auto main = find_webview(app, "main");
    if (!main) return std::unexpected(std::string("fallback webview missing"));
    // The mode flag alone would not do: the canvas and the loader hook must be there in the same
    // evaluation.
    return dom(app, *main, "fallback lazily mounts the web viewer",
               "document.documentElement.dataset.viewerMode === 'webview' && "
               "!!document.querySelector('canvas') && typeof window.__devOpen !== 'undefined'");
}

namespace {

CheckResult settings_steps(shell::App& app) {
    if (auto opened = renderer_settings::renderer_settings_open(app, std::nullopt); !opened)
        return opened;
    auto settings = find_webview(app, SETTINGS_SURFACE);
    if (!settings) return std::unexpected(std::string("settings missing"));
    if (auto shown = dom(app, *settings, "automatic budget shown without a control",
                         BUDGET_WITHOUT_CONTROL);
        !shown)
        return shown;
    // The page condition says nothing about the setting itself, so the budget is also read from
    // the renderer settings.
    if (!renderer_settings::renderer_settings_get().geometry_budget_mib)
        return std::unexpected(std::string("no geometry budget is active"));
    return {};
}

} // namespace

CheckResult residency_panel_test(shell::App& app) {
    CheckResult outcome = settings_steps(app);
    // Closed whatever the steps gave; a close that fails is what the caller hears.
    if (auto closed = native_panels::request_close(app, SETTINGS_SURFACE); !closed) return closed;
    return outcome;
}

} // namespace quovix::native_feedback
