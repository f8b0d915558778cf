// The renderer's operations as the renderer thread sees them: the one interface through which
// the loop (thread.hpp) and the command dispatcher drive the renderer. Everything here runs on
// the renderer thread only.
//
// Three implementations stand behind it: the renderer itself once frames are drawn; until then
// a stand-in that opens the device and presents the theme's clear colour
// (lib/seams/native_frame.hpp); and RecordingRenderer (tests/recording_renderer.hpp), which
// notes every call and answers what a test set.
//
// RendererFields is the plain state the dispatcher reads and writes in the renderer (it keeps
// none of its own); the operations are what needs the renderer's GPU objects, camera, models
// or tools.
#pragma once

#include "native_renderer/layout.hpp"
#include "native_renderer/protocol.hpp"
#include "native_renderer/session.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quovix::native_renderer {

using OpResult = std::expected<void, std::string>;

// An element's place in the shared entity index.
using Slot = std::uint32_t;

struct Bounds {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    bool operator==(const Bounds&) const = default;
};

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
    // Raised by every section change; caps computed for an older revision are dropped.
    std::uint64_t section_cap_revision = 0;
    bool grid_overlay_dirty = false;
};

class RendererOps {
public:
    virtual ~RendererOps() = default;

    virtual RendererFields& fields() = 0;

    // ---- the loop ----------------------------------------------------------------------------
    // Draws and presents one frame when the surface allows; raises PRESENTED_FRAMES for each
    // presented frame. An error may be a lost device (the loop polls to find out).
    virtual OpResult render() = 0;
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
    // Removes every model from the renderer.
    virtual void clear_models_inner() = 0;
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
};

} // namespace quovix::native_renderer
