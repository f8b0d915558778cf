// A shared-state hub the load pipeline reports to, for tests that read what the user is told:
// a test shell with the main window, its hub managed and the renderer's application handle
// pointing at it, all undone when it goes.
#pragma once

#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quovix::test_support {

class NoticeHub {
public:
    NoticeHub() {
        shell_.install_main_poster();
        (void)shell_.app().create_window({"main", "Quovix", {800, 600}, "", true});
        hub_ = panel_state::manage(shell_.app());
        std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
        native_renderer::APP_HANDLE.app = &shell_.app();
    }
    ~NoticeHub() {
        {
            std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
            native_renderer::APP_HANDLE.app = nullptr;
        }
        shell_.drain();
        panel_state::unmanage(shell_.app());
    }
    NoticeHub(const NoticeHub&) = delete;
    NoticeHub& operator=(const NoticeHub&) = delete;

    shell::App& app() { return shell_.app(); }
    panel_state::SharedState& state() { return *hub_; }
    // The hub's value under `key`; null when it has none.
    nlohmann::json value(std::string_view key) {
        shell_.drain();
        const auto v = hub_->with_hub([&](panel_state::StateHub& h) { return h.value_ptr(key); });
        return v ? nlohmann::json(*v) : nlohmann::json();
    }
    // The text of the last notice posted; empty when none was.
    std::string notice() {
        const nlohmann::json n = value("notice");
        return n.is_object() && n.contains("text") ? n["text"].get<std::string>() : std::string();
    }

private:
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

} // namespace quovix::test_support
