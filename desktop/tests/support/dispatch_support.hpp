// The recording renderer as the dispatcher's tests need it: the operations only the dispatcher
// calls are noted too, the tool and the camera follow what the dispatcher asks of them, and
// take() hands the lines noted since the last take.
#pragma once

#include "viewer/native_renderer/dispatch.hpp"
#include "recording_renderer.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quovix::dispatch_test {

using namespace native_renderer;

// Most overrides write one line through note(), which take() later hands out. The state queries
// such as has_modal() and max_texture_size() only return a public field and note nothing, so a
// test sets those fields beforehand and the queries never show up among the lines.
class DispatchRenderer : public test::RecordingRenderer {
public:
    bool modal = false;
    bool transient_open = false;
    bool markup_on = false;
    bool markup_draws = false;
    std::uint32_t largest_texture = 8192;

    // taken_ moves on by the number of lines returned: after three lines and then two more it goes
    // 0, 3, 5, and a take() with nothing noted in between returns an empty list.
    std::vector<std::string> take() {
        auto out = lines_from(taken_);
        taken_ += out.size();
        return out;
    }

    // Only action 0 changes the current tool; any other action is passed to the base and leaves it
    // as it was.
    void handle_tool(std::uint8_t action, std::uint8_t argument) override {
        RecordingRenderer::handle_tool(action, argument);
        if (action == 0) tool = argument;
    }
    CameraPoseV1 camera_to_pose() const override { return pose; }
    // The pose is stored only when pose_result holds success, so after a refused pose
    // camera_to_pose() still gives the old one.
    OpResult camera_from_pose(const CameraPoseV1& p) override {
        RecordingRenderer::camera_from_pose(p);
        if (pose_result) pose = p;
        return pose_result;
    }

    bool has_modal() const override { return modal; }
    // Closes the transient as it answers: with one open the first call returns true and the next
    // false, while the line is noted both times.
    bool dismiss_transient() override {
        note("dismiss_transient");
        return std::exchange(transient_open, false);
    }
    void stop_walk_motion() override { note("stop_walk_motion"); }
    void reset_walk_motion() override { note("reset_walk_motion"); }
    void pointer_input(const NativeInput&) override { note("pointer_input"); }
    void emit_native_key(bool, bool, bool, std::uint16_t vk) override {
        note("emit_native_key " + std::to_string(vk));
    }
    void viewport_action(std::string_view action) override {
        note("viewport_action " + std::string(action));
    }
    bool markup_active() const override { return markup_on; }
    bool markup_drawing() const override { return markup_draws; }
    void cancel_markup() override { note("cancel_markup"); }
    void walk_key(const NativeInput::Key& k) override { note("walk_key " + std::to_string(k.key)); }
    void publish_walk(bool walking) override {
        note(std::string("publish_walk ") + (walking ? "on" : "off"));
    }
    // %g drops trailing zeros, so a margin of 0.5 reads "0.5" where std::to_string would give
    // "0.500000". The bounds are not in the line.
    void set_clip_box(const Bounds&, float margin) override {
        char text[32];
        std::snprintf(text, sizeof text, "%g", margin);
        note(std::string("set_clip_box ") + text);
    }
    void apply_section(const SectionCommand&) override { note("apply_section"); }
    void drop_section_caps() override { note("drop_section_caps"); }
    // The size is divided by six floats a vertex, so 18 floats are noted as 3.
    void upload_section_caps(std::span<const float> vertices,
                             std::shared_ptr<const SceneGeometry> /*triangles*/) override {
        note("upload_section_caps " + std::to_string(vertices.size() / 6));
    }
    std::uint32_t max_texture_size() const override { return largest_texture; }
    void recreate_shadow_map(std::uint32_t size) override {
        note("recreate_shadow_map " + std::to_string(size));
    }
    void publish_renderer_settings() override { note("publish_renderer_settings"); }
    void post_notice(const std::string& text) override { note("post_notice " + text); }
    OpResult bcf_result; // what apply_bcf_scene answers
    OpResult apply_bcf_scene(const BcfScene&) override {
        note("apply_bcf_scene");
        return bcf_result;
    }
    void self_check(RenderCommand command) override {
        note("self_check " + std::to_string(command.index()));
    }

private:
    std::size_t taken_ = 0;
};

// A viewport of exactly this size.
inline layout::Layout viewport_of(std::uint32_t width, std::uint32_t height) {
    // The viewport takes the whole width; fields not set here keep the defaults of Layout.
    layout::Layout l;
    l.width = width;
    l.height = height;
    l.viewport_width = width;
    return l;
}

} // namespace quovix::dispatch_test
