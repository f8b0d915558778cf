// The fixture of the view command tests: the shell's test double with the view's commands and
// the asynchronous bodies registered, a hub, short waits for the renderer's answers, and the
// path registry, the load state and the stand-ins' records emptied before and after each test.
#pragma once

#include "app/async_bodies/async_bodies.hpp"
#include "app/async_bodies/seams.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/seams/record.hpp"
#include "viewer/native_commands/native_commands.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "view_renderer_fake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace quovix::view_test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const ipc::Caller kMain{"main", "main", "quovix", true};
inline constexpr std::string_view kNotRunning = "native renderer renderer is not running";

inline std::string error_of(const shell::RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// The outcome as one text: the error, or "ok " and the JSON reply.
inline std::string outcome(const shell::RecordedCall& call) {
    if (call.reply.kind == ipc::Reply::Kind::error) return error_of(call);
    return "ok " + call.reply.text;
}

// A pose that passes every check, as a page sends it and as the renderer gets it.
inline Json valid_pose() {
    return {{"version", 1},
            {"coordinateSpace", "ifc-local-z-up"},
            {"eye", {10, 0, 2}},
            {"target", {0, 0, 0}},
            {"projection", "perspective"},
            {"verticalFovRadians", 0.8},
            {"viewport", {{"width", 800}, {"height", 600}}}};
}
inline native_renderer::CameraPoseV1 valid_pose_record() {
    return {1,
            "ifc-local-z-up",
            {10, 0, 2},
            {0, 0, 0},
            native_renderer::CameraProjection::perspective,
            0.8f,
            {800, 600}};
}

// The viewer window as the camera pose sender meets it: its size follows each resize at once, up
// to `largest` (a window that cannot grow further, say a screen's size).
class FakeViewerWindow {
public:
    explicit FakeViewerWindow(native_renderer::layout::WindowSize size = {1280, 800})
        : size_(size) {}
    std::optional<native_renderer::layout::WindowSize> largest;
    std::atomic<int> resizes{0};

    native_renderer::layout::WindowSize size() {
        std::lock_guard lock(mutex_);
        return size_;
    }
    void install() {
        namespace layout = native_renderer::layout;
        auto window = std::make_shared<layout::ViewerWindow>();
        window->inner_size = [this]() -> std::expected<layout::WindowSize, std::string> {
            return size();
        };
        window->scale_factor = []() -> std::expected<double, std::string> { return 1.0; };
        window->unmaximize = []() -> layout::Status { return {}; };
        window->set_inner_size = [this](layout::WindowSize next) -> layout::Status {
            ++resizes;
            std::lock_guard lock(mutex_);
            if (largest) {
                next.width = std::min(next.width, largest->width);
                next.height = std::min(next.height, largest->height);
            }
            size_ = next;
            return {};
        };
        layout::set_viewer_window(std::move(window));
    }

private:
    std::mutex mutex_;
    native_renderer::layout::WindowSize size_;
};

class ViewCommands : public ::testing::Test {
protected:
    void SetUp() override {
        api::testing::reset();
        // Short enough that a stalled renderer costs little, long enough that one that answers
        // is not taken for stalled on a loaded machine.
        api::testing::set_waits(600ms);
        native_renderer::testing::reset_load_state();
        PathRegistry::global().clear();
        seams::reset();
        async_bodies::seams::reset();
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        native_commands::register_commands(dispatcher_);
        async_bodies::register_bodies(dispatcher_, shell_.app());
        shell_.install_main_poster();
        // A viewer window, for the pose sender, which resizes it first.
        {
            std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
            native_renderer::APP_HANDLE.app = &shell_.app();
        }
        window_.install();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        native_renderer::layout::testing::reset();
        api::testing::reset();
        api::testing::reset_waits();
        native_renderer::testing::reset_load_state();
        PathRegistry::global().clear();
        seams::reset();
        async_bodies::seams::reset();
        panel_state::unmanage(shell_.app());
    }

    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        auto c = shell_.invoke_as(kMain, command, ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    std::string result(const std::string& command, const Json& args) {
        return outcome(*call(command, args));
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
    FakeViewerWindow window_;
};

} // namespace quovix::view_test
