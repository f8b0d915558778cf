#include "lib/seams/native_renderer.hpp"

#include "lib/open_hook.hpp"
#include "lib/seams/record.hpp"
#include "renderer_settings/mode.hpp"
#include "shell/shell.hpp"

#include <atomic>

namespace quovix::seams::native_renderer {
namespace {

std::atomic<bool> g_fallback_active{false};

} // namespace

std::string reopen_script(const std::vector<std::string>& paths) {
    return "if(!window.__quovixResumeOpened){window.__quovixResumeOpened=true;" +
           open_hook::open_paths_script(paths) + "}";
}

std::expected<void, std::string> start(shell::App& app) {
    record("native_renderer::startup::start");
    g_fallback_active = true;
    // The files a switch to the native viewer carried over: the web viewer reopens them.
    std::vector<std::string> paths = renderer_settings::startup_paths();
    if (paths.empty()) paths = renderer_settings::take_startup_paths();
    if (auto main = app.window("main")) {
        main->webview().evaluate_javascript(std::string(FALLBACK_EVENT_SCRIPT));
        if (!paths.empty()) {
            // The page "main" may still be loading (at start it always is), and a script
            // evaluated now would land in the blank document the load replaces; so the open
            // also runs at the start of every page "main" loads. Once per document, whichever
            // of the two gets there first.
            const std::string script = reopen_script(paths);
            (void)main->webview().add_init_script(script);
            main->webview().evaluate_javascript(script);
        }
        (void)main->show();
        (void)main->focus();
    }
    return {};
}

bool webview_fallback_active() {
    return g_fallback_active;
}

void reset_fallback() {
    g_fallback_active = false;
}

} // namespace quovix::seams::native_renderer
