// A renderer for the dispatcher's tests: every operation the dispatcher calls is noted as one
// line ("fit_selection", "handle_tool 0 0", ...) and answers what the test set. The loop's own
// operations answer plainly.
#pragma once

#include "native_renderer/dispatch.hpp"
#include "native_renderer/renderer_ops.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quovix::dispatch_test {

using namespace native_renderer;

// Records the dispatcher's calls in order and feeds it canned answers, so a test can check both
// what was called and how the dispatcher reacts. A test sets the public members, runs the
// dispatcher against this object, then reads the record through lines(), take() or count().
// Lookups and state queries answer from those members and mostly leave no line, while operations
// with an effect go through note(). The mutex guards the record alone, so the members a test sets
// must not be changed while another thread is calling in.
class DispatchRenderer : public RendererOps {
public:
    // ---- what the test sets ----
    layout::Layout layout_;
    std::map<std::uint32_t, ModelSource> sources;
    std::map<std::uint32_t, bool> loading;
    // Keyed by model and then local id, the order resolve_slot() builds its key in. An absent pair
    // answers nullopt.
    std::map<std::pair<std::uint32_t, std::uint32_t>, Slot> slots;
    bool highlight_changes = false;
    std::optional<Bounds> selection_box;
    std::optional<Bounds> models_box;
    CameraPoseV1 pose;
    // Decides whether camera_from_pose() takes the new pose, and is also what it returns.
    OpResult pose_result;
    std::uint8_t tool = 0;
    bool modal = false;
    // Used up by the first dismiss_transient(); a test that needs a second dismissal sets it
    // again.
    bool transient_open = false;
    bool markup_on = false;
    bool markup_draws = false;
    std::uint32_t largest_texture = 8192;

    // Handed out by reference through fields(), so what the dispatcher writes there can be read
    // here directly.
    RendererFields fields_;

    // Returns a copy made under the lock, so the caller can walk it while more lines are noted.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Empties the record as it reads it, so the next take() holds only what was noted since. This
    // separates the steps of one test.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Matches the whole line or a prefix that ends at a space: "handle_tool" counts "handle_tool 0
    // 0", but "fit" does not count "fit_selection". The size test comes before the index, so a
    // line no longer than the name is never read past its end.
    std::size_t count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        return std::ranges::count_if(lines_, [&](const std::string& l) {
            return l == name ||
                   (l.starts_with(name) && l.size() > name.size() && l[name.size()] == ' ');
        });
    }

    // ---- the loop's ----
    RendererFields& fields() override { return fields_; }
    OpResult render() override { return {}; }
    void resize(const layout::Layout& l) override {
        layout_ = l;
        note("resize " + std::to_string(l.width) + "x" + std::to_string(l.height));
    }
    const layout::Layout& layout() const override { return layout_; }
    bool wants_continuous_frames() override { return false; }
    void publish_telemetry_if_due() override {}
    void reset_frame_rate_meter() override {}
    std::uint32_t frame_rate_cap() const override { return 0; }
    void clear_walk_step() override {}
    void update_effect_memory() override { note("update_effect_memory"); }
    void refresh_upload_policy() override {}
    void poll_device() override {}
    void handle_model_command(ModelCommand) override {}
    device::Session export_session() const override { return {}; }
    device::Session take_session() override { return {}; }
    // Hands back the session's own tool without storing it, so tool_state() is unchanged by an
    // import.
    std::uint8_t import_session(device::Session s) override { return s.tool; }
    device::CameraRecord camera() const override { return {}; }
    void set_camera(device::CameraRecord) override {}

    // ---- models, selection, scene ----
    void apply_selection(std::optional<Slot> focus) override {
        // The parentheses are needed because + binds tighter than ?:. Slot 7 gives
        // "apply_selection 7" and no focus gives "apply_selection none".
        note("apply_selection " + (focus ? std::to_string(*focus) : std::string("none")));
    }
    void clear_models_inner() override { note("clear_models_inner"); }
    void remove_model_data(std::uint32_t model) override {
        note("remove_model_data " + std::to_string(model));
    }
    bool model_loading(std::uint32_t model) const override {
        // A model the test never listed counts as not loading; find() also avoids adding an entry,
        // which operator[] would do.
        auto it = loading.find(model);
        return it != loading.end() && it->second;
    }
    std::optional<ModelSource> model_source(std::uint32_t model) const override {
        auto it = sources.find(model);
        if (it == sources.end()) return std::nullopt;
        return it->second;
    }
    void emit_models() override { note("emit_models"); }
    std::optional<Slot> resolve_slot(ElementPair e) const override {
        auto it = slots.find({e.model, e.local});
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
    nlohmann::json update_grid_overlay() override {
        note("update_grid_overlay");
        // The count comes from the live fields, so two grids answer {"models": 2}.
        return {{"models", fields_.grids.size()}};
    }
    OpResult refresh_graphics() override {
        note("refresh_graphics");
        return {};
    }
    std::vector<std::uint8_t> element_geometry_table(std::uint32_t model) override {
        note("element_geometry_table " + std::to_string(model));
        return {1, 0, 0, 0};
    }

    // ---- camera, tools ----
    CameraPoseV1 camera_to_pose() const override { return pose; }
    OpResult camera_from_pose(const CameraPoseV1& p) override {
        note("camera_from_pose");
        // A failed result keeps the old pose, so camera_to_pose() still answers the one before.
        // The call is noted either way.
        if (pose_result) pose = p;
        return pose_result;
    }
    void fit_bounds_tight(const Bounds&) override { note("fit_bounds_tight"); }
    void mark_camera_changed() override { note("mark_camera_changed"); }
    void handle_tool(std::uint8_t action, std::uint8_t argument) override {
        note("handle_tool " + std::to_string(action) + " " + std::to_string(argument));
        // Only action 0 changes the tool: handle_tool(0, 3) makes tool_state() answer 3, and a
        // later handle_tool(1, 5) is noted but leaves it at 3.
        if (action == 0) tool = argument;
    }
    std::uint8_t tool_state() const override { return tool; }
    void set_walk(bool active, float) override {
        note(std::string("set_walk ") + (active ? "on" : "off"));
    }
    void spawn_walker() override { note("spawn_walker"); }
    void publish_clip(bool whole) override {
        note(std::string("publish_clip ") + (whole ? "whole" : "part"));
    }
    void invalidate_point_check() override { note("invalidate_point_check"); }
    void publish_point_check(const nlohmann::json& r) override {
        // dump() without arguments writes compact JSON on one line, which keeps one call to one
        // line.
        note("publish_point_check " + r.dump());
    }
    void focus_surface() override { note("focus_surface"); }

    // ---- the dispatcher's others ----
    bool has_modal() const override { return modal; }
    bool dismiss_transient() override {
        note("dismiss_transient");
        // Answers the flag and clears it in one step, so a second call in a row returns false.
        return std::exchange(transient_open, false);
    }
    void stop_walk_motion() override { note("stop_walk_motion"); }
    void reset_walk_motion() override { note("reset_walk_motion"); }
    void pointer_input(const NativeInput&) override { note("pointer_input"); }
    void emit_native_key(bool, bool, bool, std::uint16_t vk) override {
        // The three flags are left out of the line, so a test can tell calls apart by key code
        // only.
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
    void set_clip_box(const Bounds&, float margin) override {
        char text[32];
        // %g drops trailing zeros, so a margin of 0.5 reads "set_clip_box 0.5", where
        // std::to_string would give "0.500000".
        std::snprintf(text, sizeof text, "%g", margin);
        note(std::string("set_clip_box ") + text);
    }
    void apply_section(const SectionCommand&) override { note("apply_section"); }
    void drop_section_caps() override { note("drop_section_caps"); }
    void upload_section_caps(std::span<const float> vertices) override {
        // Six floats count as one vertex: 18 floats are noted as 3. The division drops an
        // incomplete last vertex.
        note("upload_section_caps " + std::to_string(vertices.size() / 6));
    }
    std::uint32_t max_texture_size() const override { return largest_texture; }
    void recreate_shadow_map(std::uint32_t size) override {
        note("recreate_shadow_map " + std::to_string(size));
    }
    void publish_renderer_settings() override { note("publish_renderer_settings"); }
    void post_notice(const std::string& text) override { note("post_notice " + text); }
    std::optional<RayInfo> ray_info_at(float, float) override { return std::nullopt; }
    void apply_bcf_scene(const BcfScene&) override { note("apply_bcf_scene"); }
    void self_check(RenderCommand command) override {
        // Notes the position of the alternative held, so reordering the command's alternatives
        // changes the expected lines.
        note("self_check " + std::to_string(command.index()));
    }

protected:
    // Takes the lock itself and the mutex is not recursive, so it must not be called with mutex_
    // held. Being protected and const, it can also be used by a derived renderer's const
    // overrides.
    void note(std::string line) const {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> lines_;
};

// A viewport of exactly this size.
inline layout::Layout viewport_of(std::uint32_t width, std::uint32_t height) {
    // The viewport spans the full width; fields not set here keep the defaults of Layout.
    layout::Layout l;
    l.width = width;
    l.height = height;
    l.viewport_width = width;
    return l;
}

} // namespace quovix::dispatch_test
