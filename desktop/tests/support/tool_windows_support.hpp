// What the tests of the windows over the native viewport share: commands called as pages call
// them, through the dispatcher on the shell's test double, and a native main window of
// 1400 x 900 with its left dock, strips and right panel for the surface layer to lay out against.
#pragma once

#include "bridge/ipc/dispatcher.hpp"
#include "windows/native_panels/layout.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "windows/tool_window/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quovix::tool_window_test {

using Json = nlohmann::json;
using shell::RecordedCall;

inline constexpr const char* TOOL_STRIP = "native-app-tools";
inline constexpr const char* RIGHT_PANEL = "native-renderer-right";
inline constexpr const char* MAIN_WINDOW_UNAVAILABLE = "Native main window is unavailable";

inline std::string error_of(const RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : call.reply.text;
}

inline bool succeeded(const RecordedCall& call) {
    return call.answered && call.reply.kind == ipc::Reply::Kind::json && call.reply.text == "null";
}

inline Json anchor(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        tool_window::register_commands(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        hub_ = panel_state::manage(shell_.app());
        // The web viewer's window: the caller of the web viewer mode, and a window that is not
        // the native main window in the native mode.
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {1400, 900}, "quovix://localhost/index.html", true}));
    }
    void TearDown() override {
        native_panels::close_all(shell_.app());
        native_panels::testing::reset();
        shell_.drain();
        panel_state::unmanage(shell_.app());
    }

    // The native main window with the web views the surfaces are laid out against.
    void native_mode() {
        shell::WindowConfig config;
        config.label = "native-renderer";
        config.title = "Quovix — Native";
        config.size = {1400, 900};
        config.webview = false;
        ASSERT_TRUE(shell_.app().create_window(config));
        const std::pair<const char*, shell::Rect> views[] = {
            {"native-app-top", {0, 0, 1400, 48}},       {"native-app-bottom", {0, 868, 1400, 32}},
            {"native-renderer-left", {0, 48, 44, 820}}, {RIGHT_PANEL, {1356, 48, 44, 820}},
            {TOOL_STRIP, {44, 48, 1312, 44}},
        };
        for (const auto& [label, bounds] : views)
            ASSERT_TRUE(shell_.app().create_child_webview(
                "native-renderer", label, bounds,
                std::string("quovix://localhost/index.html?panel=") + label));
    }

    std::shared_ptr<const RecordedCall> call(const std::string& from, const std::string& command,
                                             const Json& args = Json::object()) {
        auto c = shell_.invoke(from, command, args.dump());
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    std::shared_ptr<const RecordedCall> tools(const std::string& command, const Json& args) {
        return call(TOOL_STRIP, command, args);
    }

    std::optional<Json> value(std::string_view key) {
        return hub_->with_hub([&](panel_state::StateHub& hub) { return hub.value(key); });
    }
    std::optional<std::uint64_t> rev(std::string_view key) {
        return hub_->with_hub([&](panel_state::StateHub& hub) { return hub.rev(key); });
    }
    void set(std::string_view key, Json v) {
        panel_state::set_shared(*hub_, key, std::move(v), "main");
    }

    // A surface whose page has reported in, as its first height report does.
    void report_ready(const std::string& label, double height = 180) {
        ASSERT_TRUE(native_panels::fit_content(shell_.app(), label, height));
        shell_.drain();
    }
    bool has_view(const std::string& label) const { return shell_.webview(label) != nullptr; }
    int views_named(const std::string& label) {
        int n = 0;
        for (const auto& l : shell_.app().webview_labels()) n += l == label;
        return n;
    }
    shell::Rect bounds(const std::string& label) const {
        const auto* view = shell_.webview(label);
        return view ? view->bounds : shell::Rect{};
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

// A 32 x 32 button in the tool strip near the window's right edge: its right edge is at
// 44 + 1250 + 32 = 1326 and its bottom at 48 + 6 + 32 = 86 in the window.
inline const Json BUTTON = anchor(1250, 6, 32, 32);

} // namespace quovix::tool_window_test
