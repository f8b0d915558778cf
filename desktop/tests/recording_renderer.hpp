// A renderer for tests of the loop: the dispatcher's recording renderer (dispatch_support.hpp)
// whose loop operations are noted too ("render", "poll_device", "take_session", ...) and
// answer what the test set. A test may hang code into render(), the model commands and the
// device poll (to move a test clock, send a command, lose the device) through the on_* hooks.
// Lines may be read while the renderer thread runs.
#pragma once

#include "dispatch_support.hpp"
#include "native_renderer/renderer_ops.hpp"
#include "native_renderer/thread.hpp"

#include <deque>
#include <functional>
#include <string>

namespace quovix::native_renderer::test {

class RecordingRenderer : public dispatch_test::DispatchRenderer {
public:
    // ---- what the test sets (before the loop runs) ---------------------------------------------
    // Answers of render(), one per call; once they run out, success. A successful render
    // presents a frame (PRESENTED_FRAMES + 1) unless `presents` is false.
    std::deque<OpResult> render_results;
    bool presents = true;
    bool continuous = false;
    std::uint32_t fps_cap = 0;
    device::Session session;      // what export_session and take_session give
    device::CameraRecord camera_; // what camera() gives, and set_camera stores
    std::function<void()> on_render;
    std::function<void(ModelCommand&)> on_model_command;
    std::function<void()> on_poll;

    // ---- the loop's operations -----------------------------------------------------------------
    OpResult render() override {
        note("render");
        if (on_render) on_render();
        OpResult result;
        if (!render_results.empty()) {
            result = std::move(render_results.front());
            render_results.pop_front();
        }
        if (result && presents) ++PRESENTED_FRAMES;
        return result;
    }
    bool wants_continuous_frames() override { return continuous; }
    void publish_telemetry_if_due() override { note("publish_telemetry_if_due"); }
    void reset_frame_rate_meter() override { note("reset_frame_rate_meter"); }
    std::uint32_t frame_rate_cap() const override { return fps_cap; }
    void clear_walk_step() override { note("clear_walk_step"); }
    void refresh_upload_policy() override { note("refresh_upload_policy"); }
    void poll_device() override {
        note("poll_device");
        if (on_poll) on_poll();
    }
    void handle_model_command(ModelCommand command) override {
        note("handle_model_command");
        if (on_model_command) on_model_command(command);
    }
    device::Session export_session() const override {
        note("export_session");
        return session;
    }
    device::Session take_session() override {
        note("take_session");
        return session;
    }
    std::uint8_t import_session(device::Session s) override {
        note("import_session tool " + std::to_string(s.tool));
        session = s;
        return s.tool;
    }
    device::CameraRecord camera() const override {
        note("camera");
        return camera_;
    }
    void set_camera(device::CameraRecord camera) override {
        note("set_camera");
        camera_ = camera;
    }
};

} // namespace quovix::native_renderer::test
