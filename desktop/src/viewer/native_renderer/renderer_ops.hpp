// The renderer's operations as the renderer thread sees them: the one interface through which
// the loop (thread.hpp) and the command dispatcher drive the renderer. Everything here runs on
// the renderer thread only.
//
// Two implementations stand behind it: the renderer itself (renderer.hpp), and
// RecordingRenderer (tests/support/recording_renderer.hpp), which notes every call and answers
// what a test set.
//
// RendererFields is the plain state the dispatcher reads and writes in the renderer (it keeps
// none of its own); the operations are what needs the renderer's GPU objects, camera, models
// or tools.
#pragma once

#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/session.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_renderer {

using OpResult = std::expected<void, std::string>;

// An element's place in the shared entity index.
using Slot = std::uint32_t;

// Where a model's geometry came from, as the renderer holds it: commands computed for an older
// copy of the model (grids, caps) compare against this.
struct ModelSource {
    std::string path;
    std::uint64_t revision = 0;
    bool operator==(const ModelSource&) const = default;
};

// The dispatcher's state inside the renderer.
struct RendererFields {
    bool dark_theme = true;
    std::uint8_t color_presentation = 0;
    bool precise = false;
    bool surface_zoom = false;
    bool orthographic = false;
    // The frame sequence of the last selection command: the same number never refits.
    std::uint64_t selection_frame_seq = 0;
    std::vector<Slot> selection;
    std::optional<Slot> hover;
    std::optional<std::array<float, 3>> focus_pivot;
    std::vector<std::array<float, 3>> clash_markers; // two points per segment
    // The section generation of the caps wanted now, written by the renderer's cap refresh (every
    // change of the section or the scene raises it); caps of another generation are dropped.
    std::uint64_t section_cap_revision = 0;
    bool grid_overlay_dirty = false;

    // ---- more of the dispatcher's ----
    // Set by most commands: the next turn draws a frame.
    bool redraw_requested = false;
    SharedJson mouse_bindings;
    native_walk::Settings walk;
    float walk_fov_radians = 0.9599311f; // 55 degrees while not walking
    CullSettings cull;
    LightingSettings lighting;
    std::uint32_t frame_rate_limit = 60;
    bool unlit = false;
    bool shadows_enabled = false;
    std::uint32_t shadow_resolution = 0;
    std::vector<LabelSpec> labels;
    std::uint32_t label_text_color = 0;
    std::optional<std::uint32_t> label_background;
    std::map<std::uint32_t, std::shared_ptr<const ModelGrids>> grids; // by renderer model
    std::set<std::string> grid_options;
    // At most one of each waits for the frame that captures it; the capture answers it.
    std::optional<command::Screenshot> pending_screenshot;
    std::optional<command::BcfCapture> pending_bcf_capture;
    // Set while the caps shown are not yet those of the current section.
    bool section_caps_dirty = false;
    std::size_t section_cap_vertices = 0;
};

// A point-cloud model as the memory guard sees it.
struct ScanModel {
    std::uint32_t model = 0;
    std::uint64_t resident_points = 0;
    std::uint64_t resident_bytes = 0;
    std::uint64_t chunks = 0;
    SharedJson scan_info; // with "declaredCount" when the file declared it
};

class RendererOps {
public:
    virtual ~RendererOps() = default;

    virtual RendererFields& fields() = 0;

    // ---- the loop ----------------------------------------------------------------------------
    // Draws and presents one frame when the surface allows; raises PRESENTED_FRAMES for each
    // presented frame. An error may be a lost device (the loop polls to find out).
    virtual OpResult render() = 0;
    // The same frame in two halves, so that the loop serves commands while the GPU draws it:
    // submit_frame records and submits (render() without the present; a frame that presents
    // nothing ends in it, as render's does); frame_in_flight tells that a submitted frame awaits
    // its present; frame_finished whether the GPU is done with it, without waiting (true with
    // none in flight); present_frame presents it and does the after-frame bookkeeping, waiting
    // for the GPU if it is not done. An error of either may be a lost device.
    virtual OpResult submit_frame() = 0;
    virtual bool frame_in_flight() const = 0;
    virtual bool frame_finished() = 0;
    virtual OpResult present_frame() = 0;
    // Reconfigures the surface and the size-dependent targets; the renderer keeps the layout.
    virtual void resize(const layout::Layout& layout) = 0;
    virtual const layout::Layout& layout() const = 0;
    // Whether the next turn needs a frame even without a command.
    virtual bool wants_continuous_frames() = 0;
    virtual void publish_telemetry_if_due() = 0;
    virtual void reset_frame_rate_meter() = 0;
    // Frames per second at most; 0: no cap.
    virtual std::uint32_t frame_rate_cap() const = 0;
    // Forgets the time of the last walk step (while the window is minimised).
    virtual void clear_walk_step() = 0;
    virtual void update_effect_memory() = 0;
    // The packing workers' upload policy from this device's limits.
    virtual void refresh_upload_policy() = 0;
    // Runs the device's finished-work callbacks without waiting (the loss callback among them).
    virtual void poll_device() = 0;
    virtual void handle_model_command(ModelCommand command) = 0;

    // ---- view state across renderers ---------------------------------------------------------
    virtual device::Session export_session() const = 0;
    // The session, leaving the renderer without it (it is about to be dropped).
    virtual device::Session take_session() = 0;
    // Returns the imported tool.
    virtual std::uint8_t import_session(device::Session session) = 0;
    virtual device::CameraRecord camera() const = 0;
    virtual void set_camera(device::CameraRecord camera) = 0;

    // ---- models, selection and scene ---------------------------------------------------------
    // Publishes the selection, with `focus` as its primary element.
    virtual void apply_selection(std::optional<Slot> focus) = 0;
    // Removes every model with an id up to `up_to` and resets the per-scene state; the cleared
    // selection reaches the hub only with `publish_selection`. The camera is not kept: a caller
    // that keeps the view puts camera() back afterwards.
    virtual void clear_models_inner(std::uint32_t up_to, bool publish_selection) = 0;
    virtual void remove_model_data(std::uint32_t model) = 0;
    // Held and still loading.
    virtual bool model_loading(std::uint32_t model) const = 0;
    virtual std::optional<ModelSource> model_source(std::uint32_t model) const = 0;
    virtual void emit_models() = 0;
    virtual std::optional<Slot> resolve_slot(ElementPair element) const = 0;
    // True when the highlight changed.
    virtual bool refresh_highlight() = 0;
    virtual void fit_selection() = 0;
    virtual std::optional<Bounds> selection_bounds() const = 0;
    virtual std::optional<Bounds> model_bounds() const = 0;
    virtual void reconcile_demesh() = 0;
    virtual void reconcile_context() = 0;
    virtual void refresh_welcome() = 0;
    virtual void refresh_scene_effects() = 0;
    // Rebuilds the grid overlay and reports it: {models, vertices, labels, selected, positions}.
    virtual nlohmann::json update_grid_overlay() = 0;
    virtual OpResult refresh_graphics() = 0;
    virtual std::vector<std::uint8_t> element_geometry_table(std::uint32_t model) = 0;

    // ---- camera, tools, walk, section --------------------------------------------------------
    virtual CameraPoseV1 camera_to_pose() const = 0;
    virtual OpResult camera_from_pose(const CameraPoseV1& pose) = 0;
    virtual void fit_bounds_tight(const Bounds& bounds) = 0;
    // Unless frames are continuous, the next frame treats the camera as moved.
    virtual void mark_camera_changed() = 0;
    virtual void handle_tool(std::uint8_t action, std::uint8_t argument) = 0;
    virtual std::uint8_t tool_state() const = 0;
    virtual void set_walk(bool active, float speed) = 0;
    virtual void spawn_walker() = 0;
    virtual void publish_clip(bool whole_model) = 0;
    virtual void invalidate_point_check() = 0;
    virtual void publish_point_check(const nlohmann::json& result) = 0;
    // Gives keyboard focus to the viewport.
    virtual void focus_surface() = 0;

    // ---- what else the dispatcher asks -------------------------------------------------------
    // A renderer without the feature keeps these defaults, which do nothing.
    // Point clouds.
    virtual void set_point_style(std::uint8_t /*mode*/, float /*size*/) {}
    virtual void set_point_edl(bool /*enabled*/, float /*strength*/) {}
    // True when the visible classes changed.
    virtual bool set_point_classes(const std::optional<std::vector<std::uint8_t>>& /*classes*/) {
        return false;
    }
    virtual bool has_point_clouds() const { return false; }
    virtual bool has_bim_geometry() const { return false; }
    virtual void run_point_check(float /*range_m*/) {}
    virtual std::vector<ScanModel> scan_models() const { return {}; }
    // Thins a model's points to at most `target`; the counts before and after.
    virtual std::pair<std::uint64_t, std::uint64_t> decimate_model(std::uint32_t /*model*/,
                                                                   std::uint64_t /*target*/) {
        return {0, 0};
    }
    // The model's residency after thinning; its scan information gets the stride and
    // "rebalanced".
    virtual void set_scan_residency(std::uint32_t /*model*/, std::uint64_t /*points*/,
                                    std::uint64_t /*bytes*/, std::uint64_t /*stride*/) {}
    // Appearance and markup; a failure of the appearance is the dispatcher's notice.
    virtual OpResult apply_appearance(const nlohmann::json& /*appearance*/) { return {}; }
    virtual void apply_markup(const nlohmann::json& /*markup*/) {}
    // Input: the native surfaces, the pointer chain, keys.
    virtual bool has_modal() const { return false; }
    // Closes transient native surfaces; true when something was closed.
    virtual bool dismiss_transient() { return false; }
    virtual void stop_walk_motion() {}
    virtual void reset_walk_motion() {}
    // Pointer and wheel events, through the clip box, markup, view cube, marquee, walk and
    // camera bindings in that order.
    virtual void pointer_input(const NativeInput& /*input*/) {}
    // Announces a key press to every web view ("native-key").
    virtual void emit_native_key(bool /*alt*/, bool /*ctrl*/, bool /*shift*/,
                                 std::uint16_t /*vk*/) {}
    // "delete", "undo" or "redo" of the native edit document.
    virtual void viewport_action(std::string_view /*action*/) {}
    virtual bool markup_active() const { return false; }
    virtual bool markup_drawing() const { return false; }
    // Cancels the drawing, clears its pending states and publishes the markup state.
    virtual void cancel_markup() {}
    virtual void walk_key(const NativeInput::Key& /*key*/) {}
    virtual void publish_walk(bool /*walking*/) {}
    // Entities: resolving under the entity index's read lock, then applying.
    virtual std::vector<Slot> entity_slots(const EntityCommand& /*command*/) { return {}; }
    virtual std::uint64_t entity_count() const { return 0; }
    virtual void apply_entity_slots(const EntityCommand& /*command*/,
                                    std::span<const Slot> /*slots*/) {}
    virtual std::uint64_t entity_total() const { return 0; }
    // The event "native-renderer-entities" naming the action.
    virtual void emit_entities(std::string_view /*action*/) {}
    // Clip box and section.
    virtual void set_clip_box(const Bounds& /*box*/, float /*margin*/) {}
    virtual bool clip_box_active() const { return false; }
    virtual void set_clip_margin(float /*margin*/) {}
    virtual void apply_section(const SectionCommand& /*section*/) {}
    // Drops the cap buffer and the caps' triangle set, and makes whatever a cap job of the old
    // section still sends stale.
    virtual void drop_section_caps() {}
    // Installs a current cap job's result (possibly empty: no element is cut).
    virtual void upload_section_caps(std::span<const float> /*vertices*/,
                                     std::shared_ptr<const SceneGeometry> /*triangles*/) {}
    // Lighting and shadows.
    virtual void set_lighting(const LightingSettings& /*lighting*/) {}
    virtual std::uint32_t max_texture_size() const { return 8192; }
    // Re-makes the shadow map of this size and the camera bind group.
    virtual void recreate_shadow_map(std::uint32_t /*size*/) {}
    virtual void publish_renderer_settings() {}
    virtual void post_notice(const std::string& /*text*/) {}
    // Picking, viewpoints and reports.
    virtual std::optional<RayInfo> ray_info_at(float /*x*/, float /*y*/) { return std::nullopt; }
    // The scene's origin, plane, clip box, lines and bitmaps, then the tool state
    // ("native.tools") and the projection ("camera.projection") published. A failure (a bitmap
    // the planes refuse) changes nothing and is the viewpoint command's answer.
    virtual Status apply_bcf_scene(const BcfScene& /*scene*/) { return {}; }
    virtual SharedJson inspect_tools() const { return nullptr; }
    // The self-checks' own commands, whose handlers are theirs.
    virtual void self_check(RenderCommand /*command*/) {}
};

} // namespace quovix::native_renderer
