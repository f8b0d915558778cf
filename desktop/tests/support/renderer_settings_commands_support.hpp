// The settings commands' tests share these: a fake renderer thread behind the renderer's inbox,
// and a fixture that calls the commands as a page does, through the shell's test double and the
// dispatcher, with a hub to publish into.
#pragma once

#include "bridge/ipc/dispatcher.hpp"
#include "viewer/native_renderer/api.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/commands.hpp"
#include "renderer_settings_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quovix::renderer_settings_test {

using Json = nlohmann::json;
namespace api = native_renderer::api;
namespace command = native_renderer::command;
using native_renderer::RenderCommand;

inline std::string number(float v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, end);
}

// How the fake renderer treats a command that waits for an answer.
enum class Answer { ok, fail, stall };

// A renderer thread: takes the commands off its inbox, notes each as text and answers the
// waiting ones as told. `on_refresh` runs before a refresh is answered (the real renderer
// rebuilds, records itself and publishes there).
class FakeRenderer {
public:
    FakeRenderer(Answer refresh = Answer::ok, Answer acknowledgement = Answer::ok)
        : refresh_(refresh), acknowledgement_(acknowledgement) {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        thread_ = std::thread([this, rx = std::move(rx)]() mutable {
            while (auto next = rx.recv()) handle(std::move(*next));
        });
    }
    ~FakeRenderer() {
        api::set_render_tx(std::nullopt); // the last sender goes: the thread ends
        thread_.join();
    }
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    std::function<void()> on_refresh;
    std::string failure = "device lost";

    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until `n` commands arrived (those without an answer arrive after the call returns).
    std::vector<std::string> received(std::size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
        return received_;
    }

private:
    void note(std::string text) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(text));
        }
        arrived_.notify_all();
    }
    void answer(native_renderer::AnswerSender sender, Answer how) {
        if (how == Answer::ok) sender.send({});
        if (how == Answer::fail) sender.send(std::unexpected(failure));
        if (how == Answer::stall) stalled_.push_back(std::move(sender)); // kept unanswered
    }
    void handle(RenderCommand c) {
        if (auto* refresh = std::get_if<command::GraphicsRefresh>(&c)) {
            if (on_refresh) on_refresh();
            note("refresh");
            answer(std::move(refresh->answer), refresh_);
        } else if (auto* light = std::get_if<command::Lighting>(&c)) {
            const auto& s = light->settings;
            note("lighting " + s.lighting + " " + number(s.exposure) + " sun " +
                 number(s.sun.intensity) + "/" + number(s.sun.ambient) + "/" +
                 number(s.sun.softness) + " shadow " + number(s.shadow_softness));
        } else if (auto* shadows = std::get_if<command::Shadows>(&c)) {
            note(std::string("shadows ") + (shadows->on ? "on " : "off ") +
                 std::to_string(shadows->resolution));
        } else if (auto* color = std::get_if<command::ColorPresentation>(&c)) {
            note(std::string("color ") + (color->calm ? "calm" : "original"));
            answer(std::move(color->answer), acknowledgement_);
        } else if (auto* zoom = std::get_if<command::SurfaceZoom>(&c)) {
            note(std::string("zoom ") + (zoom->on ? "on" : "off"));
        }
    }

    Answer refresh_;
    Answer acknowledgement_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> received_;
    std::vector<native_renderer::AnswerSender> stalled_; // renderer thread only
    std::thread thread_;
};

inline std::string error_of(const shell::RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : call.reply.text;
}

class Commands : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        renderer_settings::register_settings_commands(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {800, 600}, "quovix://localhost/index.html", true}));
        hub_ = panel_state::manage(shell_.app());
        // Short waits: a stalled renderer costs a test a fraction of a second.
        api::testing::set_wait_limits(std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300));
    }
    void TearDown() override {
        panel_state::unmanage(shell_.app());
        SettingsTest::TearDown();
    }

    // A synchronous command: answered before invoke returns.
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        auto c = shell_.invoke("main", command, args.dump());
        EXPECT_TRUE(c->answered) << command;
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    std::optional<Json> published() {
        return hub_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value(renderer_settings::SETTINGS_KEY); });
    }
    Json current_reply() {
        return Json::parse(
            renderer_settings::reply_text(renderer_settings::renderer_settings_get()));
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

} // namespace quovix::renderer_settings_test
