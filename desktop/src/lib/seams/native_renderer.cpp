#include "lib/seams/native_renderer.hpp"

#include "lib/seams/record.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quovix::seams::native_renderer {
namespace {

std::mutex g_mutex;
std::optional<bool> g_enabled_answer;
std::atomic<bool> g_fallback_active{false};

} // namespace

bool enabled() {
    std::optional<bool> answer;
    {
        std::lock_guard lock(g_mutex);
        answer = g_enabled_answer;
    }
    const char* env = std::getenv(std::string(ENABLE_ENV).c_str());
    const bool on = answer ? *answer : (env && std::string_view(env) == "1");
    record("native_renderer::enabled", on ? "true" : "false");
    return on;
}

std::expected<void, std::string> start(shell::App& app) {
    record("native_renderer::startup::start");
    g_fallback_active = true;
    if (auto main = app.window("main")) {
        main->webview().evaluate_javascript(std::string(FALLBACK_EVENT_SCRIPT));
        (void)main->show();
        (void)main->focus();
    }
    return {};
}

bool webview_fallback_active() {
    return g_fallback_active;
}

void set_enabled_answer(std::optional<bool> answer) {
    std::lock_guard lock(g_mutex);
    g_enabled_answer = answer;
}

void reset_fallback() {
    g_fallback_active = false;
}

} // namespace quovix::seams::native_renderer
