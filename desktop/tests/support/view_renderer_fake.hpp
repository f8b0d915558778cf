// A renderer thread for the tests of the view's commands: it takes the commands off the inbox
// it installs, keeps what each carried, and answers the requests among them as told: with the
// records below, with an error, not at all (stall: the caller's wait runs out), or by dropping
// the request (an element geometry request, which has no error to answer, is dropped on
// failure too). stop_renderer() leaves an inbox whose renderer has gone.
#pragma once

#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/api_commands.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::view_test {

namespace api = native_renderer::api;
namespace command = native_renderer::command;
using native_renderer::RenderCommand;

enum class Reply { answer, fail, stall, drop };

// What one command carried; `kind` names it ("labels", "section", "entities", "screenshot",
// "pose_get", "pose_set", "bcf_apply", "bcf_capture", "element_geometry", "cancel_loads"). An
// element geometry request's model is its one entry of `models`.
struct Received {
    std::string kind;
    std::optional<command::Labels> labels;
    std::optional<native_renderer::SectionCommand> section;
    std::optional<native_renderer::EntityCommand> entities;
    std::string path;
    std::optional<native_renderer::CameraPoseV1> pose;
    std::optional<native_renderer::BcfScene> scene;
    std::vector<std::uint32_t> models;
};

class ViewRenderer {
public:
    explicit ViewRenderer(Reply reply = Reply::answer) : reply_(reply) {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        thread_ = std::thread([this, rx = std::move(rx)]() mutable {
            while (auto next = rx.recv()) handle(std::move(*next));
        });
    }
    ~ViewRenderer() {
        api::set_render_tx(std::nullopt); // the last sender goes: the thread ends
        thread_.join();
    }
    ViewRenderer(const ViewRenderer&) = delete;
    ViewRenderer& operator=(const ViewRenderer&) = delete;

    // What the answered requests give; set before the call.
    native_renderer::ScreenshotInfo shot{"/shots/a.png", 640, 480};
    native_renderer::CameraPoseV1 pose{1,
                                       "ifc-local-z-up",
                                       {10.0f, -4.5f, 2.0f},
                                       {0.0f, 0.1f, 0.0f},
                                       native_renderer::CameraProjection::orthographic,
                                       0.8f,
                                       {800, 600}};
    std::string failure = "device lost";
    std::vector<std::uint8_t> geometry{1, 0, 0, 0, 0, 0, 0, 0};
    native_renderer::SharedJson capture =
        std::make_shared<const nlohmann::json>(nlohmann::json{{"origin", {1.5, -2, 0}}});

    // Waits until `n` commands arrived (those without an answer may arrive after the call);
    // every command so far.
    std::vector<Received> received(std::size_t n = 0) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
        return received_;
    }
    // The commands sent since the last call, up to this one: a marker sent now arrives after
    // them.
    std::vector<Received> settled() {
        if (!api::send_render(command::CancelLoads{{MARKER}})) return received();
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] {
            return !received_.empty() && received_.back().models == std::vector{MARKER};
        });
        auto out = std::exchange(received_, {});
        if (!out.empty() && out.back().models == std::vector{MARKER}) out.pop_back();
        return out;
    }

private:
    static constexpr std::uint32_t MARKER = 0xFFFFFFFF;

    void note(Received r) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(r));
        }
        arrived_.notify_all();
    }
    template <class T>
    void answer(native_renderer::Answer<T> sender, T value) {
        if (reply_ == Reply::answer) sender.send(std::move(value));
        if (reply_ == Reply::fail) sender.send(std::unexpected(failure));
        if (reply_ == Reply::stall)
            stalled_.push_back(std::make_shared<decltype(sender)>(std::move(sender)));
    }
    template <class T>
    void reply(native_renderer::ReplyTo<T> sender, T value) {
        if (reply_ == Reply::answer) sender.send(std::move(value));
        if (reply_ == Reply::stall)
            stalled_.push_back(std::make_shared<decltype(sender)>(std::move(sender)));
    }
    void answer(native_renderer::Answer<void> sender) {
        if (reply_ == Reply::answer) sender.send({});
        if (reply_ == Reply::fail) sender.send(std::unexpected(failure));
        if (reply_ == Reply::stall)
            stalled_.push_back(std::make_shared<decltype(sender)>(std::move(sender)));
    }
    void handle(RenderCommand c) {
        Received r;
        if (auto* l = std::get_if<command::Labels>(&c)) {
            r.kind = "labels";
            r.labels = std::move(*l);
            note(std::move(r));
        } else if (auto* s = std::get_if<command::Section>(&c)) {
            r.kind = "section";
            r.section = s->section;
            note(std::move(r));
        } else if (auto* e = std::get_if<command::Entities>(&c)) {
            r.kind = "entities";
            r.entities = e->entities;
            note(std::move(r));
        } else if (auto* shot = std::get_if<command::Screenshot>(&c)) {
            r.kind = "screenshot";
            r.path = shot->path;
            note(std::move(r));
            answer(std::move(shot->answer), this->shot);
        } else if (auto* get = std::get_if<command::CameraPoseGet>(&c)) {
            r.kind = "pose_get";
            note(std::move(r));
            answer(std::move(get->answer), pose);
        } else if (auto* set = std::get_if<command::CameraPoseSet>(&c)) {
            r.kind = "pose_set";
            r.pose = set->pose;
            note(std::move(r));
            answer(std::move(set->answer));
        } else if (auto* bcf = std::get_if<command::BcfApply>(&c)) {
            r.kind = "bcf_apply";
            r.scene = bcf->scene;
            note(std::move(r));
            answer(std::move(bcf->answer));
        } else if (auto* capture = std::get_if<command::BcfCapture>(&c)) {
            r.kind = "bcf_capture";
            note(std::move(r));
            answer(std::move(capture->answer), this->capture);
        } else if (auto* table = std::get_if<command::ElementGeometry>(&c)) {
            r.kind = "element_geometry";
            r.models = {table->model};
            note(std::move(r));
            reply(std::move(table->reply), geometry);
        } else if (auto* cancel = std::get_if<command::CancelLoads>(&c)) {
            r.kind = "cancel_loads";
            r.models = cancel->models;
            note(std::move(r));
        }
    }

    Reply reply_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> received_;
    std::vector<std::shared_ptr<void>> stalled_; // renderer thread only: kept unanswered
    std::thread thread_;
};

// An inbox whose renderer has stopped taking commands.
inline void stop_renderer() {
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
} // the receiver goes here

} // namespace quovix::view_test
