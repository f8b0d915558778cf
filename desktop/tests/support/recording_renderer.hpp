// A renderer for tests of the loop and the dispatcher: every operation is noted as one line
// ("render", "resize 1400x900", "apply_selection none", ...) and answers what the test set.
// A test may hang code into render() and the model commands (to move a test clock, send a
// command, lose the device) through the on_* hooks. Lines may be read while the renderer
// thread runs.
#pragma once

#include "viewer/native_renderer/renderer_ops.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::test {

// The test fills the public fields, and the operations note a line and answer from them. The mutex
// guards the lines and the taking of queued answers, while the other fields are read without it.
// Set them before the renderer thread runs, or from a hook, which runs on the thread that called
// the operation.
class RecordingRenderer : public RendererOps {
public:
    // ---- what the test sets -------------------------------------------------------------------
    // Answers of render(), one per call; once they run out, success. A successful render
    // presents a frame (PRESENTED_FRAMES + 1) unless `presents` is false.
    std::deque<OpResult> render_results;
    // When false, a successful submit neither counts a frame nor leaves one in flight.
    bool presents = true;
    // With frames_in_flight, the loop's submit_frame leaves a frame that presents in flight
    // (noted "render", as render() is) until present_frame (noted "present"), whose answers come
    // from present_results; frame_finished asks gpu_done (none: done at once).
    bool frames_in_flight = false;
    // Asked only while a frame is in flight.
    std::function<bool()> gpu_done;
    // One answer is used per frame presented from flight, and success follows once they run out. A
    // present_frame call with nothing in flight takes none.
    std::deque<OpResult> present_results;
    std::function<void()> on_present;
    bool continuous = false;
    std::uint32_t fps_cap = 0;
    std::map<std::uint32_t, ModelSource> sources; // models held, with their source
    std::map<std::uint32_t, bool> loading;        // held models still loading
    // Keyed by model and local element; a pair that is not here resolves to no slot.
    std::map<std::pair<std::uint32_t, std::uint32_t>, Slot> slots;
    bool highlight_changes = false;
    std::optional<Bounds> selection_box;
    std::optional<Bounds> models_box;
    CameraPoseV1 pose;
    OpResult pose_result;
    OpResult graphics_result;
    std::uint8_t tool = 0;
    // Returned by both export_session and take_session, which leave it in place, and replaced by
    // import_session.
    device::Session session;
    // Runs after "render" is noted and before the answer is taken, so it can queue the answer for
    // that very frame. The mutex is not held, so it may also call lines() or count().
    std::function<void()> on_render;
    std::function<void(ModelCommand&)> on_model_command;
    std::function<void()> on_poll;

    // ---- what happened ------------------------------------------------------------------------
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines that are the name alone or the name followed by a space. "resize" finds "resize
    // 1400x900", while "camera" does not find "camera_to_pose". Arguments can be part of the name:
    // "handle_tool 1" finds "handle_tool 1 0" but not "handle_tool 10 0".
    std::size_t count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line == name || (line.size() > name.size() && line.starts_with(name) &&
                                    line[name.size()] == ' ');
        });
    }
    // The start is clamped to the number of lines, so asking from 8 when 5 are noted gives an
    // empty list. Pass an earlier lines().size() to get what was noted since.
    std::vector<std::string> lines_from(std::size_t first) const {
        std::lock_guard lock(mutex_);
        return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines_.size())),
                lines_.end()};
    }

    RendererFields fields_;
    layout::Layout layout_;
    device::CameraRecord camera_;

    // ---- RendererOps ----------------------------------------------------------------------------
    RendererFields& fields() override { return fields_; }

    // A failed submit returns before anything is presented. Without frames_in_flight the submit
    // has already counted the frame, and present_frame finds nothing in flight and returns
    // success, so the call leaves a "render" line and no "present".
    OpResult render() override {
        if (OpResult submitted = submit_frame(); !submitted) return submitted;
        return present_frame();
    }
    OpResult submit_frame() override {
        note("render");
        if (on_render) on_render();
        OpResult result;
        {
            std::lock_guard lock(mutex_);
            if (!render_results.empty()) {
                result = std::move(render_results.front());
                render_results.pop_front();
            }
        }
        // Each frame is counted once: here when it presents at once, or in present_frame when it
        // is left in flight. A failed submit does neither.
        if (result && presents) {
            if (frames_in_flight)
                in_flight_ = true;
            else
                ++PRESENTED_FRAMES;
        }
        return result;
    }
    bool frame_in_flight() const override { return in_flight_; }
    // With nothing in flight the answer is true, and gpu_done is not called.
    bool frame_finished() override { return !in_flight_ || !gpu_done || gpu_done(); }
    OpResult present_frame() override {
        if (!in_flight_) return {};
        // Cleared before the answer is known, so a failed present also ends the frame: it is not
        // counted, and a second call does nothing.
        in_flight_ = false;
        note("present");
        if (on_present) on_present();
        OpResult result;
        {
            std::lock_guard lock(mutex_);
            if (!present_results.empty()) {
                result = std::move(present_results.front());
                present_results.pop_front();
            }
        }
        if (result) ++PRESENTED_FRAMES;
        return result;
    }
    void resize(const layout::Layout& layout) override {
        // Stored before the line is noted, so a test that finds the line through lines() also sees
        // this layout, as long as no later resize is running.
        layout_ = layout;
        note("resize " + std::to_string(layout.width) + "x" + std::to_string(layout.height));
    }
    const layout::Layout& layout() const override { return layout_; }
    // This and the other plain queries, such as layout() and frame_rate_cap(), leave no line, so
    // tests can compare lines without knowing how often they are asked.
    bool wants_continuous_frames() override { return continuous; }
    void publish_telemetry_if_due() override { note("publish_telemetry_if_due"); }
    void reset_frame_rate_meter() override { note("reset_frame_rate_meter"); }
    std::uint32_t frame_rate_cap() const override { return fps_cap; }
    void clear_walk_step() override { note("clear_walk_step"); }
    void update_effect_memory() override { note("update_effect_memory"); }
    void refresh_upload_policy() override { note("refresh_upload_policy"); }
    void poll_device() override {
        note("poll_device");
        if (on_poll) on_poll();
    }
    // The hook gets the command by reference and may change it or move it out; what is left is
    // destroyed on return.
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
    // Notes and returns the tool of the session given. The tool field is left alone, so
    // tool_state() keeps answering what the test set.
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

    // Noted with the slot number, as in "apply_selection 7", or with "none" when there is no
    // focus.
    void apply_selection(std::optional<Slot> focus) override {
        note("apply_selection " + (focus ? std::to_string(*focus) : std::string("none")));
    }
    // Noted as "clear_models_inner UP_TO PUBLISH" ("clear_models_inner 4294967295 false").
    void clear_models_inner(std::uint32_t up_to, bool publish_selection) override {
        note("clear_models_inner " + std::to_string(up_to) +
             (publish_selection ? " true" : " false"));
    }
    void remove_model_data(std::uint32_t model) override {
        note("remove_model_data " + std::to_string(model));
    }
    // A model without an entry in loading counts as loaded, even if sources does not hold it
    // either.
    bool model_loading(std::uint32_t model) const override {
        auto it = loading.find(model);
        return it != loading.end() && it->second;
    }
    std::optional<ModelSource> model_source(std::uint32_t model) const override {
        auto it = sources.find(model);
        if (it == sources.end()) return std::nullopt;
        return it->second;
    }
    void emit_models() override { note("emit_models"); }
    std::optional<Slot> resolve_slot(ElementPair element) const override {
        auto it = slots.find({element.model, element.local});
        if (it == slots.end()) return std::nullopt;
        return it->second;
    }
    bool refresh_highlight() override {
        note("refresh_highlight");
        return highlight_changes;
    }
    void fit_selection() override { note("fit_selection"); }
    std::optional<Bounds> selection_bounds() const override { return selection_box; }
    std::optional<Bounds> model_bounds() const override { return models_box; }
    void reconcile_demesh() override { note("reconcile_demesh"); }
    void reconcile_context() override { note("reconcile_context"); }
    void refresh_welcome() override { note("refresh_welcome"); }
    void refresh_scene_effects() override { note("refresh_scene_effects"); }
    // Answers as a grid with nothing in it: each count is zero and positions is an empty array, so
    // a caller reading these keys finds them.
    nlohmann::json update_grid_overlay() override {
        note("update_grid_overlay");
        return {{"models", 0},
                {"vertices", 0},
                {"labels", 0},
                {"selected", 0},
                {"positions", nlohmann::json::array()}};
    }
    OpResult refresh_graphics() override {
        note("refresh_graphics");
        return graphics_result;
    }
    // The table is empty for every model; only the request is noted.
    std::vector<std::uint8_t> element_geometry_table(std::uint32_t model) override {
        note("element_geometry_table " + std::to_string(model));
        return {};
    }

    CameraPoseV1 camera_to_pose() const override {
        note("camera_to_pose");
        return pose;
    }
    // The pose given is dropped, so camera_to_pose() still answers the one the test set.
    OpResult camera_from_pose(const CameraPoseV1&) override {
        note("camera_from_pose");
        return pose_result;
    }
    void fit_bounds_tight(const Bounds&) override { note("fit_bounds_tight"); }
    void mark_camera_changed() override { note("mark_camera_changed"); }
    // Action first, then argument. std::to_string writes both bytes as numbers, so action 3 with
    // argument 1 gives "handle_tool 3 1".
    void handle_tool(std::uint8_t action, std::uint8_t argument) override {
        note("handle_tool " + std::to_string(action) + " " + std::to_string(argument));
    }
    std::uint8_t tool_state() const override { return tool; }
    // The float argument is not noted, so tests see only whether walking went on or off.
    void set_walk(bool active, float) override {
        note(std::string("set_walk ") + (active ? "on" : "off"));
    }
    void spawn_walker() override { note("spawn_walker"); }
    void publish_clip(bool whole_model) override {
        note(std::string("publish_clip ") + (whole_model ? "whole" : "box"));
    }
    void invalidate_point_check() override { note("invalidate_point_check"); }
    // The result follows as compact JSON on the same line, such as publish_point_check
    // {"ok":true}.
    void publish_point_check(const nlohmann::json& result) override {
        note("publish_point_check " + result.dump());
    }
    void focus_surface() override { note("focus_surface"); }

protected:
    // Const because const operations such as camera() note lines too, which is why the mutex and
    // the lines are mutable. It takes the mutex itself, so it must not be called with the mutex
    // held.
    void note(std::string line) const {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

private:
    mutable std::mutex mutex_;
    // Not guarded by the mutex: it belongs to the thread that submits and presents.
    bool in_flight_ = false;
    mutable std::vector<std::string> lines_;
};

} // namespace quovix::native_renderer::test
