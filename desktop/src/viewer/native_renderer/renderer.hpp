// The native renderer: the record the renderer thread owns for its whole life (the GPU core,
// the frame targets, the pipelines, the buffers and bind groups, the scene and its entity
// state, the camera and the settings it started with), its construction from the viewer window
// (or, for tests and offscreen drawing, from no window: the frame then goes to a texture of the
// window's size), and the frame (frame/frame.cpp; README.md lists its stages). It implements
// RendererOps, the interface the loop and the dispatcher drive.
//
// The frame's effects each live in their own file: sun shadows (shadow_pass.cpp), transparency,
// ambient occlusion and the live graphics refresh (effects.cpp), the welcome lettering
// (welcome_draw.cpp), the structural grids (grid_draw.cpp) and the profiling
// (frame_profile.cpp); the session carried across a device loss is session.cpp's. The BCF
// bitmap planes are bcf_scene.cpp's and bitmap_draw.cpp's. Not drawn yet: point clouds.
// Model geometry stays within the GPU byte budget: the per-frame residency pass
// (residency_pass.cpp) evicts what leaves the view and reloads it from the spill file. Geometry
// arrives as model commands on MODEL_TX: the model registry (models.cpp and its neighbours)
// applies them, uploading packed batches (model_upload.cpp), registering their entities
// (entity_sync.cpp) and framing the camera (fitting.cpp); tests may still add boxes straight
// through the batch intake (batch_intake.hpp).
#pragma once

#include "system/platform/surface.hpp"
#include "viewer/native_bitmap/renderer.hpp"
#include "viewer/native_gizmo/gpu.hpp"
#include "viewer/native_markup/markup.hpp"
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_points/point_set.hpp"
#include "viewer/native_points/renderer.hpp"
#include "viewer/native_renderer/ao/ao_filter.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/camera/camera_input.hpp"
#include "viewer/native_renderer/camera/navigation.hpp"
#include "viewer/native_renderer/capture/bench.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/device/environment.hpp"
#include "viewer/native_renderer/device/native_surface.hpp"
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/device/targets.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/frame/frame_pause.hpp"
#include "viewer/native_renderer/frame/frame_plan.hpp"
#include "viewer/native_renderer/frame/frame_updates.hpp"
#include "viewer/native_renderer/frame/lighting.hpp"
#include "viewer/native_renderer/frame/native_frame_rate.hpp"
#include "viewer/native_renderer/frame/native_visibility.hpp"
#include "viewer/native_renderer/frame/shadow_reuse.hpp"
#include "viewer/native_renderer/interaction/clip_handles.hpp"
#include "viewer/native_renderer/interaction/marquee.hpp"
#include "viewer/native_renderer/labels/element_labels.hpp"
#include "viewer/native_renderer/oit/oit_targets.hpp"
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/overlays/overlay_lines.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/picking/pixel_rays.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/profiling/gpu_pass_profiler.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer_ops.hpp"
#include "viewer/native_renderer/residency/residency.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/section/section.hpp"
#include "viewer/native_renderer/tools/measure_sources.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "viewer/native_residency_reader/reader.hpp"
#include "viewer/native_section/native_section.hpp"
#include "viewer/native_text/renderer.hpp"
#include "viewer/native_walk/walk_state.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer {

// Set by the uncaptured-error handler when the GPU ran out of memory.
inline std::atomic<bool> GPU_OUT_OF_MEMORY{false};

// The express id of the last applied selection (0: none), and the click picks the frame has
// applied; the self-checks read both after simulated clicks.
inline std::atomic<std::uint64_t> SELECTED_ENTITY{0};
inline std::atomic<std::uint64_t> PICKS_COMPLETED{0};
// The points of the current measurement after the last measure click (0 after "clear_measure"),
// and in the low 32 bits the f32 pattern of the distance between them, written when there were
// exactly two; the self-checks learn from these that a measure click was taken.
inline std::atomic<std::uint64_t> MEASURE_POINTS{0};
inline std::atomic<std::uint64_t> MEASURE_DISTANCE_BITS{0};

// The vertex layout of a batch's vertex buffer (24, 20 or 16 bytes a vertex).
enum class VertexLayout : std::uint8_t { full, compact, dictionary };

// One flat batch of a model's geometry on the GPU. Its buffers are created once with their
// contents and never written again; a batch without a vertex buffer is not resident.
struct NativeGpuBatch {
    std::optional<residency::SpillRef> spill; // its record in the spill file, when written
    VertexLayout layout = VertexLayout::full;
    gpu::Buffer vertex_buffer; // none: not resident
    std::uint32_t vertex_count = 0;
    // Group 1 of the compact and dictionary layouts: the position table and its bind group.
    std::optional<gpu::PositionTable> position_decode;
    // Opaque, blended (transparent) and crease-edge indices, by frame::IndexKind; none where the
    // batch has no such list.
    std::array<gpu::Buffer, 3> indices{};
    std::array<std::uint32_t, 3> index_counts{};
    gpu::IndexFormat index_format = gpu::IndexFormat::uint32;
    camera::Bounds box; // of the vertex positions, in the model frame
    Vec3 centre{};      // the bounding sphere
    float radius = 0.0f;
    std::uint64_t payload_bytes = 0; // charged to the residency budget
    std::uint64_t lod_group = 0;
    std::uint32_t model_id = 0;
    float lod_threshold = 0.0f; // 0: full detail
    bool near = true;
    bool visible = true;
    bool lod_hidden = false; // not the level drawn for its chunk
    bool lod_wanted = true;
    bool coarse_covered = false;
    float occluder_exclusion = 0.0f; // only exactly 0 may occlude
};

// A batch's GPU buffers, once no frame in flight reads them.
void release_batch(gpu::Device& d, const NativeGpuBatch& b);

// One simplified template of an instanced group: created once for a group admitted at upload,
// never spilled, gone with its group.
struct InstancedLodLevel {
    gpu::Buffer vertices;
    gpu::Buffer indices;
    std::optional<gpu::PositionTable> position_decode;
    gpu::Buffer edges; // none without crease edges
    std::uint32_t edge_count = 0;
    std::uint64_t bytes = 0; // table, vertex, index and edge bytes
    float threshold = 0.0f;  // the level's cell size in metres
    std::uint32_t index_count = 0;
    VertexLayout layout = VertexLayout::full;
    gpu::IndexFormat index_format = gpu::IndexFormat::uint32;
};

// One instanced group on the GPU: a template and the 100-byte records of its occurrences. The
// template, edge and instance buffers are present exactly while the group is resident.
struct InstancedGpuGroup {
    std::optional<std::size_t> far_level; // into far_levels: drawn instead of the template
    std::vector<InstancedLodLevel> far_levels;
    std::optional<residency::SpillRef> spill;
    VertexLayout layout = VertexLayout::full;
    std::optional<gpu::PositionTable> position_decode;
    gpu::Buffer template_vertices;
    gpu::Buffer template_indices;
    gpu::Buffer template_edges;
    std::uint32_t edge_count = 0;
    gpu::Buffer opaque_instances;
    std::uint32_t opaque_count = 0;
    gpu::Buffer blended_instances;
    std::uint32_t blended_count = 0;
    // Template vertex, position table, index and edge bytes plus 100 per occurrence.
    std::uint64_t payload_bytes = 0;
    Vec3 centre{}; // the sphere around every occurrence, in the model frame
    float radius = 0.0f;
    gpu::IndexFormat index_format = gpu::IndexFormat::uint16;
    std::uint32_t model_id = 0;
    std::uint32_t template_index_count = 0;

    bool resident() const { return bool(template_vertices); }
};

// A group's GPU buffers (its far levels too), once no frame in flight reads them.
void release_instanced_group(gpu::Device& d, const InstancedGpuGroup& g);

// The simplified templates of a template (its vertices and triangle list) whose occurrences
// scale it by up to `scale`, coarsest last: none for 64 triangles or fewer; else the template
// clustered on cells of each far-level size divided by `scale` (at least 0.0001), a level kept
// when it holds at most half the triangles of the last one kept, until a clustering leaves no
// triangle or a kept level has 64 or fewer. Encoded, indexed and edged as the template is under
// `policy`; each level's threshold is its cell size in metres.
std::vector<InstancedLodLevel> instanced_far_levels(gpu::Device& d,
                                                    std::span<const vertex::SceneVertex> vertices,
                                                    std::span<const std::uint32_t> triangles,
                                                    float scale,
                                                    const packing::UploadPolicy& policy);

// One pooled far-level batch's place in its coarse pool or group: the position of its
// placeholder in the renderer's batch list (renumbered whenever batches are removed) and its
// ranges in the opaque, transparent and edge index lists.
struct CoarsePart {
    std::uint64_t batch_index = 0;
    std::uint32_t opaque_start = 0;
    std::uint32_t opaque_count = 0;
    std::uint32_t blended_start = 0;
    std::uint32_t blended_count = 0;
    std::uint32_t edge_start = 0;
    std::uint32_t edge_count = 0;

    // The range of one index kind (opaque, transparent, crease edges).
    std::uint32_t start(frame::IndexKind kind) const;
    std::uint32_t count(frame::IndexKind kind) const;
};

// The far-level batches of one model and one level, pooled on the CPU until they are uploaded
// as one coarse group. Vertices stay 24-byte records; indices are 32-bit, into `vertices`.
struct PendingCoarse {
    std::vector<vertex::SceneVertex> vertices;
    std::vector<std::uint32_t> opaque_indices;
    std::vector<std::uint32_t> blended_indices;
    std::vector<std::uint32_t> edge_indices;
    std::vector<CoarsePart> parts;
};

// A flushed pool on the GPU: one vertex buffer and up to three 32-bit index buffers (by
// frame::IndexKind; none where the list is empty), drawn per part while its placeholder batch is
// the level drawn for its chunk. Never spilled or evicted: its bytes are pinned.
struct CoarseModelGroup {
    std::vector<CoarsePart> parts;
    gpu::Buffer vertex_buffer;
    std::array<gpu::Buffer, 3> indices{};
    std::uint64_t payload_bytes = 0; // vertices x 24 + indices x 4
    std::uint32_t model_id = 0;
};

// A group's GPU buffers, once no frame in flight reads them.
void release_coarse_group(gpu::Device& d, const CoarseModelGroup& g);

// The key of a coarse pool: the model and the bit pattern of the level's threshold.
using CoarseKey = std::pair<std::uint32_t, std::uint32_t>;

// Overlay models of simplified elements take private ids from here up, wrapping back to it.
inline constexpr std::uint32_t FIRST_OVERLAY_ID = 0x40000000u;
// Groups of pending overlays hold at most this many vertices, unless one element alone has more.
inline constexpr std::uint64_t DEMESH_RUN_VERTICES = 1'500'000;

// One uploaded batch of simplified elements: which elements at which level, the model id its
// batch, slots and pick geometry are registered under, and the model whose elements it stands in
// for.
struct DemeshGroup {
    std::map<std::uint32_t, std::uint8_t> elements;
    std::uint32_t overlay_id = 0;
    std::uint32_t source_model = 0;
};
// The overlay id after `id`: one up, or back to the first when that would leave the range.
constexpr std::uint32_t next_overlay_id(std::uint32_t id) {
    const std::uint32_t next = id + 1;
    return next > FIRST_OVERLAY_ID ? next : FIRST_OVERLAY_ID;
}

// The residency settings, each read once per process from the environment.
// QUOVIX_NATIVE_FAR_LOD_PX: unset, unreadable or not finite 1.0, then clamped to [0, 16].
float far_lod_pixels();
// QUOVIX_NATIVE_RENDERER_RESIDENCY_MARGIN: unset or unreadable 0.6; negative or NaN 0.
float residency_margin();

// A pass's three pipelines by vertex layout.
struct PassPipelines {
    gpu::RenderPipeline full;
    gpu::RenderPipeline compact;
    gpu::RenderPipeline dictionary;
};
PassPipelines pass_pipelines(const gpu::VertexPipelines& set);

namespace frame {
// Issues the flat-batch and coarse-group draws of one pass and index kind. `visible`, when
// given, has one entry per batch; without it a hidden batch is skipped. With `indirect` each
// batch draws its record at 60 b + 20 kind; coarse groups always draw directly, touching
// ranges merged.
void draw_flat_batches(gpu::RenderPassEncoder& pass, std::span<const NativeGpuBatch> batches,
                       std::span<const CoarseModelGroup> coarse_groups,
                       const std::vector<bool>* visible, const PassPipelines& pipelines,
                       IndexKind kind, gpu::Buffer indirect);
// The draws of the resident instanced groups that `visible` (one entry per group) keeps: the
// opaque or transparent occurrences, or the crease edges of the opaque ones. With `indirect`
// group g draws its record after the `batch_count` flat batches' records.
void draw_instanced_groups(gpu::RenderPassEncoder& pass, std::span<const InstancedGpuGroup> groups,
                           const std::vector<bool>& visible, const PassPipelines& pipelines,
                           IndexKind kind, gpu::Buffer indirect, std::size_t batch_count);
} // namespace frame

// The stored settings the construction starts from.
struct RendererConfig {
    std::string antialiasing = "off"; // "msaa8", "msaa4", anything else 1 sample
    bool edges = false;               // the edge setting is "crease"
    bool shadows_requested = false;   // the shadow setting is "directional"
    bool ssao_requested = false;      // the ambient-occlusion setting is "ssao"
    std::string backend_setting = "auto";
    bool unlit = false;
    bool calm_presentation = false;
    std::uint32_t motion_fps = 60;
    bool surface_zoom = true;
    std::uint32_t shadow_resolution = gpu::DEFAULT_SHADOW_RESOLUTION;
    bool dark_theme = true;
    gpu::LightingSettings lighting;
    // A start pose; none: the top-down welcome view.
    std::optional<CameraPoseV1> start_pose;
    // Why the pose file could not be read; the construction fails with it.
    std::optional<std::string> start_pose_error;

    // From the stored renderer settings (each with its environment override) and, with an app,
    // the hub's theme.
    static RendererConfig from_stored(shell::App* app);
};

// The renderer's clock: frame instants, the effects pause and the telemetry's second.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct CreateOptions {
    device::OpenOptions open;
    RendererConfig config;
    // Where the active renderer and the telemetry are published; null: nowhere.
    shell::App* app = nullptr;
    // Empty: the steady clock.
    Clock clock;
    // How long the scripted capture waits for one thing (a model, a viewport of the camera
    // pose's size) before it gives up.
    std::chrono::steady_clock::duration capture_give_up = capture::GIVE_UP_AFTER;
    // How the residency reader thread reads one record; empty: the checked spill read.
    native_residency::ReadFn residency_read;
};

// The welcome camera for a centre viewport `height` pixels high at `scale`: orthographic, top
// down at the origin, one world unit per logical pixel.
camera::Camera welcome_camera(std::uint32_t viewport_height, float scale);

namespace frame {
struct FrameWork; // frame/frame_work.hpp
} // namespace frame

class NativeRenderer final : public RendererOps {
public:
    // Opens the GPU for `window` (null: no surface; the frame goes to an offscreen texture of
    // the window's size) and builds every object of the frame. The error is the first failing
    // step's text.
    static std::expected<std::unique_ptr<NativeRenderer>, std::string>
    create(const platform::linux::NativeWindow* window, const layout::Layout& layout,
           CreateOptions options);
    ~NativeRenderer() override;

    // ---- what the batch intake and tests use ----
    gpu::Device& device() { return gpu_.device; }
    const gpu::Device& device() const { return gpu_.device; }
    // Adds a batch to the scene and its slots to the entity state; the model counts as loaded.
    void add_batch(NativeGpuBatch batch, std::span<const Slot> slots);
    std::span<const NativeGpuBatch> batches() const { return batches_; }
    // The records themselves, for tests that choose the drawn levels by hand (the residency pass
    // writes the level fields every frame).
    std::span<NativeGpuBatch> batch_records() { return batches_; }
    std::span<const InstancedGpuGroup> instanced_groups() const { return instanced_groups_; }
    // Uploads one instanced group of the model (its CPU query geometry joins the scene's).
    void add_instanced_group(std::uint32_t model_id, model::InstancedGroup group);
    // The far level group `group` draws instead of its template (none: the template), as the
    // residency pass chooses it every frame; an unknown group is ignored.
    void set_far_level(std::size_t group, std::optional<std::size_t> level) {
        if (group < instanced_groups_.size()) instanced_groups_[group].far_level = level;
    }
    // Final for the model: its load is cancelled, the user and the waiting loader are told
    // `message`, and its data goes.
    void residency_failure(std::uint32_t model_id, std::string_view message);
    camera::Camera& camera_state() { return camera_; }
    camera::CameraInput& camera_input() { return camera_input_; }
    // The scene ray cast the navigation pivot uses: the construction installs `cast_ray_pixel`
    // (tests may replace it; an empty one misses every ray, and the pivot falls back to the
    // model's centre).
    void set_pixel_ray_cast(camera::PixelRayCast cast) { cast_ray_pixel_ = std::move(cast); }
    // Camera changes made by pointer input, and the time of the last one (input latency).
    std::uint64_t camera_input_events() const { return camera_input_events_; }
    std::optional<NativeInput::Clock::time_point> last_camera_input() const {
        return last_camera_input_;
    }
    entities::EntityState& entity_state() { return entity_state_; }
    const section::SectionState& section_state() const { return section_; }
    gpu::TextureFormat surface_format() const { return surface_format_; }
    std::uint32_t sample_count() const { return sample_count_; }
    bool first_frame_presented() const { return first_frame_; }
    // The offscreen frame's texture (none with a surface).
    gpu::Texture offscreen_frame() const { return offscreen_; }

    // ---- RendererOps ----
    RendererFields& fields() override { return fields_; }
    OpResult render() override;
    OpResult submit_frame() override;
    bool frame_in_flight() const override { return in_flight_ != nullptr; }
    bool frame_finished() override;
    OpResult present_frame() override;
    void resize(const layout::Layout& layout) override;
    // The layout asked for last, also while its resize waits for the frame in flight.
    const layout::Layout& layout() const override {
        return pending_resize_ ? *pending_resize_ : layout_;
    }
    bool wants_continuous_frames() override;
    // At most once a whole second: the frame rate, the triangles and the GPU payload of the
    // batches and the process's resident memory as "telemetry", and the residency figures as
    // "renderer.residency", while the telemetry panel shows.
    void publish_telemetry_if_due() override;
    // The thread resets the meter once the renderer has drawn nothing for a while: the scene is
    // static, and the rate measured before it no longer says anything.
    void reset_frame_rate_meter() override {
        frame_rate_ = {};
        meter_idle_ = true;
    }
    std::uint32_t frame_rate_cap() const override { return config_.motion_fps; }
    void clear_walk_step() override;
    // EFFECT_MEMORY from the targets as they stand now (effects.cpp).
    void update_effect_memory() override;
    // Publishes this device's limits and the edge setting as the packers' upload policy.
    void refresh_upload_policy() override;
    void poll_device() override { gpu_.device.poll(false); }
    void handle_model_command(ModelCommand command) override;
    // Point clouds: the chunks the point renderer draws from, their settings and thinning.
    std::vector<ScanModel> scan_models() const override;
    std::pair<std::uint64_t, std::uint64_t> decimate_model(std::uint32_t model,
                                                           std::uint64_t target) override;
    void set_point_style(std::uint8_t mode, float size) override;
    void set_point_edl(bool enabled, float strength) override;
    bool set_point_classes(const std::optional<std::vector<std::uint8_t>>& classes) override;
    const native_points::PointSet& point_set() const { return points_.set(); }
    const native_points::Renderer& point_renderer() const { return points_; }

    device::Session export_session() const override;
    device::Session take_session() override;
    std::uint8_t import_session(device::Session session) override;
    device::CameraRecord camera() const override;
    void set_camera(device::CameraRecord camera) override;

    // The hub's selection changed: its primary element (none: 0) becomes the primary
    // selection, without publishing.
    void apply_selection(std::optional<Slot> focus) override {
        apply_selection(focus.value_or(0), false, false);
    }
    void remove_model_data(std::uint32_t model) override;
    bool model_loading(std::uint32_t model) const override;
    std::optional<ModelSource> model_source(std::uint32_t model) const override;
    void emit_models() override;
    std::optional<Slot> resolve_slot(ElementPair element) const override;
    bool refresh_highlight() override;
    void fit_selection() override;
    std::optional<Bounds> selection_bounds() const override;
    std::optional<Bounds> model_bounds() const override;
    // Simplified-element overlays (scene/demesh_overlays.cpp): the groups brought in line with
    // the desired map, stale ones dropped and missing ones built under fresh overlay ids.
    void reconcile_demesh() override;
    // Removes the groups `drop` names: their sources drawn again, their batches, pick geometry
    // and slots gone.
    void drop_demesh_groups(const std::function<bool(const DemeshGroup&)>& drop);
    // The (source slot, overlay slot) pairs the entity upload mirrors, from the groups.
    void rebuild_demesh_pairs();
    std::span<const DemeshGroup> demesh_groups() const { return demesh_groups_; }
    std::span<const std::pair<Slot, Slot>> demesh_pairs() const { return demesh_pairs_; }
    // After a model's load: the pairs again (its slots now exist), and a reconcile when the
    // desired map wants overlays of it that no group shows.
    void demesh_model_finished(std::uint32_t model);
    // The slot a pick should report: an overlay's source, any other slot itself.
    Slot pick_source(Slot slot) const;
    // Context meshes (context_renderer.cpp): the context batch rebuilt from the desired set, or
    // dropped with its slots.
    void reconcile_context() override;
    void drop_context_meshes();
    // While the scene is empty: the lettering for the layout, theme and language, uploaded anew.
    void refresh_welcome() override;
    void refresh_scene_effects() override;
    nlohmann::json update_grid_overlay() override;
    // The stored graphics settings applied live, all or nothing (effects.cpp): only the objects
    // whose shape depends on a changed setting are made again, under error scopes; on a GPU
    // error nothing changes and the error is "graphics resources unchanged: " and its text.
    OpResult refresh_graphics() override;
    // The settings reply into the hub after a successful refresh.
    void publish_renderer_settings() override;
    // element_geometry.cpp: the per-element table of one model (32 bytes for an unknown one).
    std::vector<std::uint8_t> element_geometry_table(std::uint32_t model) override;

    CameraPoseV1 camera_to_pose() const override;
    OpResult camera_from_pose(const CameraPoseV1& pose) override;
    void fit_bounds_tight(const Bounds& box) override {
        camera_.fit_bounds_tight(box.min, box.max, aspect_ratio());
    }
    void mark_camera_changed() override {}
    // Tool modes and commands (tools/renderer_tools.cpp).
    void handle_tool(std::uint8_t tool, std::uint8_t argument) override;
    std::uint8_t tool_state() const override { return tools_.mode(); }
    // Lets the view cube handle a pointer event first; true if the cube consumed it.
    bool gizmo_input(const NativeInput& input);
    // The measure hover is computed again at the next frame.
    void forget_measure_hover();
    const tools::Tools& tool_modes() const { return tools_; }
    void set_walk(bool active, float speed) override;
    void spawn_walker() override;
    // "resolvedBox" (and with `copy_box` "box") of "native.tools" from the resolved clip box;
    // nothing without an active one.
    void publish_clip(bool copy_box) override;
    // Ends a running check or the shown result: mode 0 again and a cancelled record
    // (scene/point_check.cpp); nothing when neither is there.
    void invalidate_point_check() override;
    // The record under "native.pointCheck".
    void publish_point_check(const nlohmann::json& record) override;
    // A start: refused without scan points, model triangles or with a load pending; else a
    // fresh check from the first chunk with mode 0 meanwhile.
    void run_point_check(float range_m) override;
    bool has_point_clouds() const override;
    // One slice of the running check, before the frame draws.
    void step_point_check();
    bool point_check_running() const { return point_check_.has_value(); }
    bool point_check_shown() const { return point_check_shown_; }
    // The colour mode for every chunk and in "native.pointStyle", keeping its other keys.
    void set_point_check_mode(std::uint32_t mode);
    // The point clouds' self-check: with `probe` the GPU pick and the CPU snap agree on a
    // visible point, and a hidden or cut-away cloud is no longer picked; then (or alone) the
    // memory report {"cpuBytes", "models", "points", "resources"}.
    std::expected<nlohmann::json, std::string> point_probe(bool probe);
    // The viewport takes the keyboard, on the main loop (interaction/key_input.cpp).
    void focus_surface() override;
    // To the pages and the self-checks (interaction/page_hooks.cpp): the entity command's event
    // {"action", "coloured", "hidden"} to every web view, a notice in the hub, and the tool
    // report {"dark", "plane", "tool", "walk", "walkSpeed", "clipMargin", "capVertices",
    // "capComplete", "measurePoints", "measurements", "markupItems", "deleted", "replaced",
    // "demeshGroups", "demeshOverlaySlots", "readyModels", "pendingLoads"}.
    void emit_entities(std::string_view action) override;
    void post_notice(const std::string& text) override;
    SharedJson inspect_tools() const override;
    // The surfaces over the viewport: input waits while a modal one is open, and Escape or a
    // press in the viewport closes the transient ones (the closes are posted to the main loop).
    bool has_modal() const override;
    bool dismiss_transient() override;
    // A pointer event that no tool took: the navigation pivot, then the camera input; a camera
    // moved by it counts as placed by the user (unless the start view still shows).
    void pointer_input(const NativeInput& input) override;
    // "native-key" to every web view, on the main loop (interaction/key_input.cpp).
    void emit_native_key(bool alt, bool ctrl, bool shift, std::uint16_t vk) override;
    // Delete, undo and redo of the viewport's keys, each on a short-lived thread of its own, so
    // that this thread never waits for the shared-state lock (interaction/key_input.cpp).
    void viewport_action(std::string_view action) override;
    // Chooses the camera's orbit pivot (left press) or zoom pivot (wheel).
    void prepare_navigation(const NativeInput& input);
    // The centre of the element's box, else of its instance; none for an unknown slot.
    std::optional<Vec3> label_centre(Slot slot) const;

    std::vector<Slot> entity_slots(const EntityCommand& command) override;
    std::uint64_t entity_count() const override;
    void apply_entity_slots(const EntityCommand& command, std::span<const Slot> slots) override;
    // The slots registered so far (1 to the highest): the table's growth slack and slot 0 are
    // not entities.
    std::uint64_t entity_total() const override { return entity_state_.highest_slot(); }
    void set_clip_box(const Bounds& box, float margin) override;
    bool clip_box_active() const override { return section_.selection_box.has_value(); }
    void set_clip_margin(float margin) override;
    void apply_section(const SectionCommand& section) override { section_.apply(section); }
    // The caps of the old section go at once; the next frame's refresh starts the new job.
    void drop_section_caps() override;
    // A current cap job's result: the vertices as the cap buffer, the triangles as the caps'
    // scene geometry.
    void upload_section_caps(std::span<const float> vertices,
                             std::shared_ptr<const SceneGeometry> triangles) override;
    bool has_bim_geometry() const override {
        return !batches_.empty() || !instanced_groups_.empty();
    }
    // A refused appearance leaves the current one; an accepted one goes to the next upload.
    OpResult apply_appearance(const nlohmann::json& appearance) override;
    void set_lighting(const LightingSettings& lighting) override;
    std::uint32_t max_texture_size() const override {
        return gpu_.device.limits().max_texture_dimension_2d;
    }

    // ---- model registry (models.cpp, model_clear.cpp, model_remove.cpp, vram_guard.cpp) ----
    const std::map<std::uint32_t, ModelInfo>& models() const { return models_; }
    // True when the VRAM guard refused (and already removed) the model.
    bool vram_refuses(std::uint32_t model_id, std::uint64_t bytes);
    // Publishes the model's success record once it is finished and every query geometry came.
    void maybe_complete(std::uint32_t model_id);
    // Removes every model up to `up_to` and resets the per-scene state.
    void clear_models_inner(std::uint32_t up_to, bool publish_selection) override;
    void clear_models(std::uint32_t up_to);

    // ---- GPU residency (residency_pass.cpp) ----
    // Once per frame before culling (and, with `residency_synchronous_` set, from the forced
    // pass): the detail level of every chunk, which entries may hold GPU buffers under the
    // budget, their eviction and their reload from the reader. Marks "res_*" in `profile`.
    void update_residency(profile::FrameProfile* profile, float aspect);
    // Whether `bytes` more fit the budget now (always with no budget).
    bool admits_gpu(std::uint64_t bytes);
    // The resident payload of batches and groups plus the pinned coarse groups and instanced
    // far levels; cached in `resident_total_` until someone clears it.
    std::uint64_t resident_bytes();
    // Pinned bytes: point-cloud payload, coarse groups and instanced far levels.
    std::uint64_t pinned_bytes() const;
    // Destroy an entry's GPU buffers, keeping its spill record, counts, bounds and level fields.
    // Callers account the evicted bytes and `resident_total_`.
    void evict_flat(NativeGpuBatch& batch);
    void evict_instances(InstancedGpuGroup& group);
    // The GPU pass profiler; none without profiling or timestamp queries, or before a frame.
    const profile::GpuPassProfiler* gpu_pass_profiler() const {
        return gpu_profiler_ ? &*gpu_profiler_ : nullptr;
    }
    // The phases of the last frame drawn with profiling on; none while it is off.
    const std::optional<profile::FrameProfile>& last_frame_profile() const { return last_profile_; }
    // Some selected entry still waits for its bytes.
    bool residency_pending() const { return residency_pending_; }
    // The forced pass: every flat batch whose index data sits in the spill file is evicted and
    // one synchronous pass runs; the count, or the failure text.
    std::expected<std::uint64_t, std::string> residency_step();

    // ---- coarse far-level groups (coarse_groups.cpp) ----
    // Pools a far-level batch into its model's and level's pool and appends its placeholder.
    void pool_far_level(std::uint32_t model_id, const packing::NativeModelBatch& batch);
    // Uploads the pool of `key` as a coarse group (or drops it when it has no triangles).
    void flush_pending_coarse_key(std::uint32_t model_id, std::uint32_t level);
    // Every pending pool of the model (its load finished).
    void flush_pending_coarse(std::uint32_t model_id);
    std::span<const CoarseModelGroup> coarse_groups() const { return coarse_groups_; }
    const std::map<CoarseKey, PendingCoarse>& pending_coarse() const { return pending_coarse_; }

    // ---- uploads, entity state and fitting (model_upload.cpp, entity_sync.cpp, fitting.cpp) --
    // One packed batch onto the GPU (or, without admission, its record only).
    void add_model_batch(std::uint32_t model_id, packing::NativeModelBatch batch);
    // Enters the slots into the entity state and applies the hub's view state to them.
    void register_entities(std::span<const Slot> slots);
    // Uploads the state words when they changed, growing the buffer as needed.
    void sync_entity_state();
    // Grows the model's and the scene's bounds; true when the scene had none before.
    bool extend_bounds(std::uint32_t model_id, const Vec3& min, const Vec3& max);
    // Frames the camera: the whole scene box with `all`, else the robust bounds; the empty-scene
    // view without a scene.
    void fit_camera(bool all);
    std::optional<packing::RobustBounds> robust_model_bounds() const;
    // Width over the visible height of the viewport.
    float aspect_ratio() const;
    bool camera_placed() const { return camera_placed_; }
    // What the camera input and the fit tools set once the user placed the camera (and tests).
    void set_camera_placed(bool placed) { camera_placed_ = placed; }
    bool empty_scene_view() const { return empty_scene_view_; }
    const std::optional<camera::Bounds>& scene_box() const { return scene_bounds_; }
    // What the last entity-state upload decided: the scene needs the transparency pass.
    bool translucent_scene() const { return translucent_scene_; }
    // Records the entity state buffer holds.
    std::uint64_t state_capacity() const { return state_entries_; }
    Slot primary_selection() const { return primary_selection_; }
    std::span<const BatchGeometry> batch_geometry() const { return scene_geometry_.batches; }

    // The CPU scene queries that picking, snapping and the navigation pivot run
    // (scene_queries.cpp). The model geometry follows the models as they arrive and go; the
    // section caps' geometry stays empty until caps are built.
    const SceneGeometry& scene_geometry() const { return scene_geometry_; }
    const SceneGeometry& cap_geometry() const;
    // The section resolved exactly as the frame resolves it, so picks agree with the drawing.
    section::ResolvedSection resolved_section() const;
    // The picking rule over the current entity state, opacity table and resolved section.
    picking::PickingFilter picking_filter() const;
    // The nearer of the model geometry's and the caps' hits that `accept` takes; on equal t the
    // model's.
    std::optional<SceneHit> raycast_scene(const Vec3f& origin, const Vec3f& direction,
                                          Accept accept) const;
    // `raycast_scene` with the picking rule.
    std::optional<SceneHit> pick_ray(const Vec3f& origin, const Vec3f& direction) const;
    // The model geometry's triangles near a scene box (the visitor applies its own test).
    void nearby_triangles(const Vec3f& min, const Vec3f& max, TriangleVisitor visit) const;

    // ---- the 3D point under a pixel (pixel_queries.cpp) ----
    // Window pixel (x, y) as f32: the ray through it (the camera in the projection the frame
    // draws) into the model and cap geometry with the picking rule; a scan point under the
    // pixel that lies nearer along the ray takes the mesh hit's place.
    std::optional<SceneHit> cast_ray_pixel(float x, float y) const;
    // What the point clouds are asked at window pixel (x, y); nothing without a point chunk.
    std::optional<picking::PointPick> point_pick(float x, float y) const;
    // The scene size of 12 screen pixels at a hit distance.
    float snap_tolerance(float distance) const;
    // The hit under the centre of the pixel holding (x, y), snapped to a feature vertex or edge.
    std::optional<picking::SnapHit> snap_at(float x, float y) const;
    // The automation `raycast` request's answer; an unknown slot gives model and express id 0.
    std::optional<RayInfo> ray_info_at(float x, float y) override;
    // For the instanced-geometry self-check: the pixel and express id of the first occurrence
    // (groups and occurrences in list order) whose template centre projects into the central
    // 95 % of the viewport and whose own element the ray through that pixel hits.
    std::optional<InstancePixel> probe_instance_pixel() const;
    // The self-checks' requests, each answered with its result (pixel_queries.cpp).
    void self_check(RenderCommand command) override;
    // The self-checks that look at renderer state (self_check/handlers.cpp): a markup line
    // drawn through the markup input; a section plane picked on the first visible face; a
    // marquee over the whole viewport that keeps the camera and selects only real elements;
    // the dense label layout of up to 1,000 labels; and the GPU layer's memory accounting.
    std::expected<void, std::string> markup_check();
    std::expected<void, std::string> section_pick_check();
    std::expected<void, std::string> marquee_check();
    std::expected<nlohmann::json, std::string> dense_label_check();
    std::optional<GpuMemory> gpu_memory();
    // Every batch and group evicted, then one synchronous residency pass under `budget` (0: none);
    // with `corrupt` the first spilled record's checksum is spoiled first.
    std::expected<nlohmann::json, std::string> residency_report(std::uint64_t budget, bool corrupt);
    // Makes `cast_ray_pixel` the navigation pivot's hook and the CPU picks' pixel cast (the
    // construction does).
    void install_pixel_ray_cast();

    // ---- pointer interaction and overlay lines of the frame (overlay_frame.cpp) ----
    // The measurement tool's number (the hover snaps only while it is active).
    static constexpr std::uint8_t MEASURE_TOOL = 4;
    // Before the click: with the measure tool active and the pointer over the viewport, the
    // snap under it again when the pointer or the camera moved since the last one.
    void hover_snap_step();
    // After the click: the overlay line list rebuilt and written with one buffer write.
    void update_overlay_lines();
    const overlay_lines::HoverSnap& hover_snap() const { return hover_snap_; }
    std::uint32_t overlay_vertex_count() const { return overlay_vertex_count_; }

    // ---- measurement (tools/measure_renderer.cpp) ----
    // A left click in measure mode: the snapped point under it fed to the measurement.
    void measure_click(const camera::Click& click);
    // The grid axis nearest the window pixel within 12 pixels (times the scale), its ends in
    // renderer coordinates; none without a federation origin or a grid near enough.
    std::optional<native_measure::MeasureEdge> grid_axis_at(float x, float y);
    // The labels of the kept measurements and of the preview, for the text overlay.
    std::vector<frame::MeasurementText> measurement_texts() const;
    // Every kept drawing's segments, then the preview's with the hover point while the measure
    // tool is active and something is hovered.
    std::vector<native_measure::Segment> measurement_segments() const;
    // "native-renderer-measure" with the tool's state, to the viewer window's web views.
    void emit_measure();
    // The element's triangles in scene space (all its batch and instance occurrences).
    std::vector<native_measure::Triangle> measure_triangles(Slot slot) const;
    // The element's IFC type names a fastener or an opening.
    bool is_bolt(Slot slot) const;
    // The fastener centres of the selected fasteners become the bolt centres.
    void capture_bolt_selection();
    // Runs `use` with the dispatcher's view of the measurement over this renderer.
    void with_measurement(FunctionRef<void(tools::Measurement&)> use);
    const native_measure::State& measure_state() const { return measure_; }
    std::span<const overlay_lines::Point> measured_points() const { return measured_points_; }
    // The models each kept measurement and the one in progress rest on.
    const tools::MeasureSources& measure_sources() const { return measure_sources_; }
    // The model of the element in `slot` (through the index's aliases); 0 for none.
    std::uint32_t model_of_slot(Slot slot) const;
    // The scene is replaced: every measurement goes, finished or in progress, and the web views
    // hear it.
    void clear_measurements();
    // `model` leaves the scene: the measurements resting on it go, and the web views hear it
    // when any did.
    void forget_measurements_on(std::uint32_t model);

    // ---- picking and selection (picking/selection.cpp) ----
    // Element slots seen in the rectangle with top-left (x, y) in surface pixels, distinct and
    // ascending: nothing outside the viewport or for an empty scene, the rectangle clamped to
    // the viewport. Drawn once more into the entity-id target, or, while some geometry is
    // evicted, one CPU ray per pixel. The error is a failed readback's text.
    std::expected<std::vector<Slot>, std::string>
    pick_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    // The element at one pixel; 0 for none.
    std::expected<Slot, std::string> pick_at(std::uint32_t x, std::uint32_t y);
    // The express id of the slot's element; 0 for an unknown slot.
    std::uint32_t express_of(Slot slot) const;
    // Makes the slot (0: none) the primary selection the scene shader highlights, emits
    // "native-renderer-selection" and, with `publish`, writes the pick into the hub's
    // "selection" (added to or taken from the multi-selection with `additive`).
    void apply_selection(Slot slot, bool publish, bool additive);
    // A left click at a viewport pixel in section pick mode or two-point mode (`nav_mode` 3):
    // the first of two points goes to "native.tools" as "pendingPoint", a plane through a face
    // or two points to its section keys, and the tool back to select. True when the click was
    // used. The click never moves the active cut itself; only the section commands do.
    bool section_pick_click(std::uint32_t x, std::uint32_t y, int nav_mode);
    // The two-point mode's first point, which the tool dispatcher keeps; every navigation mode
    // change forgets it.
    void forget_section_point() { tools_.set_pending_point(std::nullopt); }
    // The viewport as the tools project into it: the camera for the usable area.
    interaction::Screen tool_screen() const;
    // The resolved clip box while it is active.
    std::optional<interaction::Box> resolved_clip_box() const;
    // The clip box's handles that project; none without an active box or while walking.
    std::vector<interaction::ClipHandle> clip_handles() const;
    // A pointer event for the clip box handles: true when a handle press or its drag took it.
    bool clip_input(const NativeInput& input);
    // A reset of the pointer state: ends a handle drag (and publishes the box).
    bool clip_reset();
    // The element labels to draw this frame, in priority order; `bounds` measures an item as
    // the text overlay will draw it.
    std::vector<native_text::TextItem> label_items(const labels::ItemBounds& bounds);

    // ---- markup (markup_renderer.cpp) ----
    // A pointer event for the markup tool: true when it took it (never while it is inactive).
    bool markup_input(const NativeInput& input);
    // The markup's lines and its text notes, for the text overlay.
    std::vector<native_text::Shape> markup_shapes() const;
    std::vector<frame::MarkupText> markup_texts() const;
    // The document into the hub's "markup" (emitted to every web view, not sent back here).
    void publish_markup();
    // The hub's document; one that does not read is ignored.
    void apply_markup(const nlohmann::json& markup) override;
    bool markup_active() const override { return markup_.active(); }
    bool markup_drawing() const override { return markup_.drag.has_value(); }
    // Escape: the gesture, the selection and the tool go, and the hub hears of it.
    void cancel_markup() override;
    const native_markup::Markup& markup() const { return markup_; }

    // The section caps (section_caps.cpp): once a frame, before anything else, a changed section
    // or scene cancels the running cap job and starts the next; the main pass draws the current
    // caps (non-indexed) with the first opaque pipeline it is handed.
    void refresh_caps();
    void draw_section_caps(gpu::RenderPassEncoder& pass, gpu::RenderPipeline pipeline);
    // The section generation of the caps wanted now, and whether its caps are the ones shown
    // (false while a cap job runs for it).
    std::uint64_t caps_generation() const { return caps_refresh_.generation(); }
    bool caps_current() const { return caps_applied_ == caps_refresh_.generation(); }
    std::uint32_t cap_vertex_count() const { return caps_vertex_count_; }

    // The screen overlays over the frame view after the scene passes: the view cube and axis
    // triad (view_cube.cpp), then the text items and shapes (text_overlays.cpp).
    void draw_view_cube(gpu::CommandEncoder& encoder, gpu::TextureView frame_view);
    // The cube's and the triad's squares in the usable viewport: where they are drawn and where
    // the cube is hit-tested.
    native_gizmo::Placement gizmo_placement() const;
    void draw_text_overlays(gpu::CommandEncoder& encoder, gpu::TextureView frame_view);
    // What the text overlays show this frame, before composition: the labels measured with
    // `bounds`, the orbit pivot while an orbit drag is on, the marquee being dragged and the
    // clip box's handles.
    frame::OverlayInputs overlay_inputs(const labels::ItemBounds& bounds);
    // The text overlay renderer; none when it could not be made (the scene still draws).
    const ::quovix::native_text::Renderer* text_overlay() const {
        return text_overlay_ ? &*text_overlay_ : nullptr;
    }

    // The shadow map's side in texels: the stored resolution within the device's limit while
    // shadows are on, else 1 (its memory is side x side x 4 bytes).
    std::uint32_t shadow_map_size() const { return shadow_side_; }
    bool shadows_on() const { return shadows_; }
    // A new map of `size` texels a side (1: shadows off) and the camera groups that bind it; a
    // map the device refuses leaves the current one and the switch as they were.
    void recreate_shadow_map(std::uint32_t size) override;
    // Whether this frame may draw the shadow pass: shadows on, no effects pause, something to
    // cast. It draws it only when the map is out of date (shadow_redraw_due).
    bool shadow_pass_due() const;
    // What this frame's shadow map would be drawn from, and whether the map holds something
    // else.
    frame::ShadowInputs shadow_inputs();
    bool shadow_redraw_due() { return shadow_reuse_.redraw_due(shadow_inputs()); }
    // Sun shadows (shadow_pass.cpp): the casters into the shadow map, before the main pass.
    void draw_shadow_pass(gpu::CommandEncoder& encoder);
    // Ambient occlusion and order-independent transparency (effects.cpp): the occlusion
    // geometry and filter before the main pass, the translucent surfaces and their composite
    // after it. `flat_visible` and `group_visible` are the frame's CPU verdicts, `records` the
    // GPU visibility's indirect draws.
    void draw_ambient_occlusion(gpu::CommandEncoder& encoder, const std::vector<bool>& flat_visible,
                                const std::vector<bool>& group_visible, gpu::Buffer records);
    void draw_transparency(gpu::CommandEncoder& encoder, gpu::TextureView frame_view,
                           const std::vector<bool>& flat_visible,
                           const std::vector<bool>& group_visible, gpu::Buffer records);
    // The welcome lettering (welcome_draw.cpp), in the main pass while the scene is empty.
    void draw_welcome(gpu::RenderPassEncoder& pass);
    // ---- walking (walk_frame.cpp) ----
    // The frame's walk or fly step, before anything else reads the camera.
    void walk_step();
    void stop_walk_motion() override;
    // The body is placed afresh from the eye at the next colliding step.
    void reset_walk_motion() override;
    void walk_key(const NativeInput::Key& key) override;
    // The dispatcher's walk settings, with "active" as given, into the hub's "walk".
    void publish_walk(bool walking) override;
    const native_walk::WalkState& walk_state() const { return walk_; }
    // ---- BCF bitmap planes (bitmap_draw.cpp) ----
    // The planes, in the main pass after the model (depth-tested, never cut by the section).
    void draw_bitmaps(gpu::RenderPassEncoder& pass);
    // A viewpoint's scene (bcf_scene.cpp): its bitmaps replace the planes (a failure leaves
    // everything as it was), then its lines, section plane and clip box are taken.
    Status apply_bcf_scene(const BcfScene& scene) override;
    const native_bitmap::Renderer& bitmap_planes() const { return bitmaps_; }
    // The planes of `records`, kept as they are when one fails (a session import).
    Status replace_bitmaps(std::vector<native_bitmap::Bitmap> records);
    native_bitmap::Renderer bitmaps_; // made with the renderer's GPU objects
    // The structural grids (grid_draw.cpp): rebuilt before the frame when an input changed,
    // their lines drawn in the main pass.
    void refresh_grid_overlay();
    void draw_grid_lines(gpu::RenderPassEncoder& pass);
    // The same lines with another line pipeline (the transparency composite's single-sample one).
    void draw_grid_lines_with(gpu::RenderPassEncoder& pass, const gpu::RenderPipeline& pipeline);
    // The grids of `model` (when they were made for `path`) move to its copy of `revision`,
    // which a recovery loads in place of the lost one.
    void carry_grids(std::uint32_t model, std::string_view path, std::uint64_t revision);
    // The camera's scene bounds: the models' united with the grid axes of the last build.
    std::optional<camera::Bounds> camera_scene_bounds() const;

    // The marquee (interaction/marquee_input.cpp): a pointer event no other tool took, true when
    // the marquee used it; and the rectangle being dragged, for the overlays.
    bool marquee_input(const NativeInput& input);
    std::optional<frame::Marquee> marquee_overlay() const;
    // A drag in progress (the view cube then takes no pointer events).
    bool marquee_dragging() const { return marquee_drag_.mode != interaction::MarqueeMode::none; }
    // The tool dispatcher's mode change drops the drag.
    void end_marquee() { interaction::marquee_reset(marquee_drag_); }
    // The window selection's test: every corner of the element's box (else of its first
    // instance) projects into the rectangle from `s` to `e`, bounds included; false for an
    // element whose box is unknown.
    bool marquee_encloses(Slot slot, const interaction::Pixel& s,
                          const interaction::Pixel& e) const;

    // Whether a pick answers on the CPU: a drawn flat batch is evicted and no coarse group
    // covers it, or an instanced group is evicted.
    bool pick_needs_cpu() const;
    // The scene hit under a surface pixel that the CPU picks use. The pixel ray casts of the
    // snapping (with the point clouds) install theirs here; until then, and when none is set,
    // the camera's ray through the pixel into the scene and cap geometry with the picking rule.
    using PixelHitCast = std::function<std::optional<SceneHit>(float x, float y)>;
    void set_pixel_hit_cast(PixelHitCast cast) { pixel_hit_cast_ = std::move(cast); }
    std::optional<SceneHit> pixel_hit(float x, float y) const;
    // The camera uniform for `aspect`; with `culling` false no instanced occurrence is culled
    // for its size or position.
    void write_camera_uniform_with(bool culling, float aspect);

    // ---- capture (capture/capture_hooks.cpp) ----
    // The viewport rectangle of `image` (the frame's output) as tight RGB.
    std::expected<capture::RgbImage, std::string> read_viewport_rgb(gpu::Texture image);
    // Run by the frame after submission and before presentation: the pending BCF capture, the
    // pending screenshot, then capture_frame. Their outcomes never fail the frame.
    void capture_hooks(gpu::Texture image);
    // The scripted capture: does nothing unless a capture path is set, decides by itself
    // whether this frame is the one, writes the PPM and its report and sets BENCH_DONE.
    void capture_frame(gpu::Texture image);
    // The benchmark bookkeeping of one presented frame (only with a benchmark set up, a model
    // ready, no pending load and BENCH_DONE clear).
    void bench_frame();
    // What this frame drew, for the benchmark's averages (its culling verdicts are final).
    bench::DrawCounters frame_draws(const frame::FrameWork& f) const;
    // The benchmark's camera before a frame is drawn (same conditions as bench_frame): the timed
    // orbit when its rate is set, else the per-frame orbit step.
    void bench_camera();
    // The report's values for a captured image of this size.
    capture::ReportInputs capture_report_inputs(std::uint32_t width, std::uint32_t height) const;
    // For the frame benchmark only: draw the main pass in the order it had before instanced
    // opaque geometry moved ahead of the flat edges and glass (flat opaque, edges and glass,
    // then the instanced kinds), so one run can time both orders.
    void set_earlier_pass_order_for_bench(bool earlier) { earlier_pass_order_ = earlier; }

private:
    bool earlier_pass_order_ = false;
    // The model commands' arms (models.cpp).
    struct ModelArms;
    // Drops the batches of the models `gone` names, keeping the order of the others and the
    // coarse groups' entries pointing at their own batches.
    void drop_batches(const std::function<bool(std::uint32_t model)>& gone);
    // Drops the instanced groups of the models `gone` names, keeping the others' order.
    void drop_instanced_groups(const std::function<bool(std::uint32_t model)>& gone);
    // Drops the pending coarse pools and the coarse groups of the models `gone` names (before
    // their batches go).
    void drop_coarse(const std::function<bool(std::uint32_t model)>& gone);
    // flush_pending_coarse_key's work: false when the video-memory guard refused (and removed)
    // the model.
    bool upload_coarse_pool(std::uint32_t model_id, std::uint32_t level);
    // The bytes of every registered point cloud (models with scan information): pinned.
    std::uint64_t point_payload_bytes() const;
    // A point chunk of `needed` bytes against the budget: false when the model failed for it;
    // otherwise room is made by evicting what can come back.
    bool admit_points(std::uint32_t model_id, std::uint64_t needed);

    NativeRenderer() = default;
    std::expected<void, std::string> build(const platform::linux::NativeWindow* window,
                                           const layout::Layout& layout, CreateOptions options);
    void install_device_callbacks();
    // The size of the frame's texture: the layout's, at least one pixel a side.
    gpu::Extent3d frame_size() const;
    // The layout the device can draw: sides clamped to its largest texture (logged when they are).
    layout::Layout fit_to_device(const layout::Layout& layout) const;
    void configure_surface();
    // Whether the surface is configured at another size than the layout's (see
    // device/frame_target.cpp).
    bool surface_behind_layout() const;
    void create_size_targets();
    void release_size_targets();
    void rebuild_camera_bind_groups();
    std::chrono::steady_clock::time_point now() const;
    // The published upload policy, or this device's limits and edge setting while none is.
    packing::UploadPolicy current_upload_policy() const;
    void write_camera_uniform(float aspect) { write_camera_uniform_with(true, aspect); }
    // The frame's consumer of the camera input's pending click, always taken: the section tools
    // place their plane with it, the measure tool is fed it, every other mode picks.
    void take_pending_click();
    // Walk or fly mode is on (walk_frame.cpp).
    bool walking() const;
    std::expected<ScreenshotInfo, std::string> write_screenshot(gpu::Texture image,
                                                                const std::string& path);
    std::expected<SharedJson, std::string> bcf_capture_reply(gpu::Texture image);
    std::optional<std::uint8_t> slot_opacity(Slot slot) const;
    // Width over height of the centre viewport, a height of 0 counting as 1.
    float check_aspect() const;

    // GPU core: the surface goes before the device and the window it draws into.
    device::OpenedGpu gpu_;
    gpu::Queue queue_;
    gpu::SurfaceConfiguration surface_config_;
    // A frame is waiting for the window to take the layout's size (said once per wait).
    bool waiting_for_window_ = false;
    gpu::TextureFormat surface_format_ = gpu::TextureFormat::bgra8_unorm_srgb;
    gpu::Texture offscreen_; // the frame without a surface
    layout::Layout layout_;

    // Frame targets.
    gpu::TextureView single_depth_;
    gpu::TextureView scene_depth_;
    std::optional<gpu::TextureView> msaa_color_;
    gpu::ShadowMap shadow_map_;
    gpu::AoTargets ao_targets_;
    gpu::EntityIdTarget entity_ids_;
    gpu::TextureView pick_depth_; // the entity-id pass's own depth, single sample

    // Pipelines, buffers and bind groups.
    gpu::SceneProgram program_;
    gpu::BindGroupLayout camera_layout_;
    gpu::BindGroupLayout shadow_layout_;
    gpu::Buffer camera_buffer_;
    gpu::Buffer state_buffer_;
    std::uint64_t state_entries_ = 0;
    gpu::TextureView ao_filtered_view_; // the occlusion filter's result, 1 x 1 while it is off
    gpu::BindGroup camera_group_;
    gpu::BindGroup shadow_group_; // the depth-only passes' group 0
    gpu::Buffer overlay_vertices_;
    std::uint32_t overlay_vertex_count_ = 0;
    // The pointer position last snapped, and the snap kept for it; the camera-input count at
    // that snap tells whether the camera moved since.
    std::optional<std::array<float, 2>> hover_at_;
    overlay_lines::HoverSnap hover_snap_;
    std::uint64_t hover_camera_events_ = 0;
    // The drawn copy of the measured points; the clash markers and BCF lines (pairs of points).
    // Nothing fills them yet: the measurement tool, the clash overlay and the BCF lines come
    // later.
    std::vector<overlay_lines::Point> measured_points_;
    std::vector<overlay_lines::Point> clash_markers_;
    std::vector<overlay_lines::Point> bcf_lines_;
    std::map<std::string, gpu::VertexPipelines, std::less<>> sets_;
    gpu::RenderPipeline oit_overlay_lines_;
    native_surface::EnvironmentPipeline environment_;
    native_visibility::Visibility visibility_;

    // Scene: the model registry and what its models hold.
    struct ElementBox {
        Vec3 min{};
        Vec3 max{};
        std::uint32_t vertices = 0;
    };
    std::map<std::uint32_t, ModelInfo> models_;
    native_points::Renderer points_; // made with the renderer's GPU objects
    std::uint64_t scene_revision_ = 0;
    std::uint64_t robust_bounds_key_ = ~std::uint64_t{0}; // all ones: recompute
    // The frame's copy of the robust bounds, which the section tools resolve against.
    std::optional<camera::Bounds> robust_box_;
    frame::BoundsRefresh robust_refresh_;
    bool camera_placed_ = false;
    bool empty_scene_view_ = false;
    std::optional<camera::Bounds> scene_bounds_;
    std::unordered_map<Slot, ElementBox> element_bounds_;
    std::unordered_map<Slot, std::uint32_t> element_triangles_;
    std::unordered_map<Slot, Vec3> instance_points_;
    interaction::ClipDrag clip_drag_;
    labels::InstanceCentres label_instances_;
    // The CPU copy of the models' triangles for the queries, and of the section caps.
    SceneGeometry scene_geometry_;
    std::shared_ptr<const SceneGeometry> cap_geometry_; // adopted whole from a cap job
    std::optional<std::uint64_t> resident_total_;
    // The clip box of the hub's scene effects, corners ordered, with its accompanying value.
    struct SceneClip {
        Vec3 min{};
        Vec3 max{};
        float value = 0.0f; // the clip's margin
    };
    std::optional<SceneClip> scene_clip_;
    Slot primary_selection_ = 0;
    bool translucent_scene_ = false;
    // Models already told that a batch was too large for the device.
    std::unordered_set<std::uint32_t> oversized_batch_told_;
    std::vector<NativeGpuBatch> batches_;
    std::vector<CoarseModelGroup> coarse_groups_;
    std::map<CoarseKey, PendingCoarse> pending_coarse_;
    // Residency: the spill reader (none when its thread could not start: nothing reloads),
    // when each spill record was last selected while resident, and the pass's flags.
    std::optional<native_residency::Reader> reader_;
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> recent_detail_;
    bool residency_pending_ = false;
    std::optional<profile::FrameProfile> last_profile_;
    bool residency_synchronous_ = false;
    std::vector<InstancedGpuGroup> instanced_groups_;
    // Simplified-element overlays: their groups, the slot pairs the upload mirrors and the next
    // private model id to hand out.
    std::vector<DemeshGroup> demesh_groups_;
    std::vector<std::pair<Slot, Slot>> demesh_pairs_;
    std::uint32_t next_overlay_id_ = FIRST_OVERLAY_ID;
    std::shared_ptr<entities::SharedEntityIndex> index_;
    entities::EntityState entity_state_;
    std::optional<entities::EntityCommand> resolved_entities_;
    // Everything is uploaded again at the next sync (the texels or the whole table changed);
    // otherwise the entity state's changed range says what to write.
    bool entity_state_dirty_ = true;
    std::size_t uploaded_slots_ = 0; // the slot count of the last upload
    section::SectionState section_;
    native_surface::SurfaceState surface_;
    camera::Camera camera_;
    camera::CameraInput camera_input_;
    tools::Tools tools_;
    // The measurement tool (tools/measure_renderer.cpp).
    native_measure::State measure_;
    tools::MeasureSources measure_sources_;
    // While every model goes at once, the caller decides what becomes of the measurements: a
    // reload (which loads the same models again) keeps them, a new scene clears them.
    bool clearing_all_models_ = false;
    camera::PixelRayCast cast_ray_pixel_;
    PixelHitCast pixel_hit_cast_;
    std::uint64_t camera_input_events_ = 0;
    std::optional<NativeInput::Clock::time_point> last_camera_input_;
    frame::EffectsPause effects_pause_;
    native_frame_rate::FrameRate frame_rate_;
    bool meter_idle_ = false; // the meter was reset for idleness and no frame has shown since
    Clock clock_;
    std::chrono::steady_clock::time_point last_telemetry_{};
    shell::App* app_ = nullptr;

    // Settings snapshot.
    RendererConfig config_;
    RendererFields fields_;
    std::uint32_t sample_count_ = 1;
    bool edges_ = false;
    bool shadows_ = false;
    bool ssao_ = false;
    bool oit_available_ = false;
    bool first_frame_ = false;
    capture::CaptureGate capture_gate_;

    // Section caps state (section_caps.cpp).
    // Sets the running job's cancel flag when the renderer goes.
    struct CapsJobCancel {
        native_section::CancelFlag flag;
        CapsJobCancel() = default;
        CapsJobCancel(const CapsJobCancel&) = delete;
        CapsJobCancel& operator=(const CapsJobCancel&) = delete;
        ~CapsJobCancel();
    };
    // Drops the cap buffer and the caps' scene geometry.
    void release_caps();
    // The cancel flag and generation of a refresh, which the dispatcher compares results with.
    void note_caps_refresh(const native_section::Refresh& refresh);
    native_section::CapRefresh caps_refresh_;
    CapsJobCancel caps_cancel_;
    std::uint64_t caps_applied_ = 0; // the generation whose caps are shown
    gpu::Buffer caps_buffer_;        // "native section caps", three vertices per triangle
    std::uint32_t caps_vertex_count_ = 0;

    // View cube state (view_cube.cpp).
    // Made with the renderer's GPU objects; none only before they exist.
    std::optional<native_gizmo::Gpu> gizmo_;

    // Text overlay state (text_overlays.cpp).
    std::optional<::quovix::native_text::Renderer> text_overlay_;

    // Markup state (markup_renderer.cpp): the shared document and the gesture in progress.
    native_markup::Markup markup_;

    // Marquee state (interaction/marquee_input.cpp).
    interaction::MarqueeDrag marquee_drag_;
    // A finished drag: the picking pass's slots in the rectangle, the window test, the hub told.
    void finish_marquee(const interaction::MarqueeRelease& release);
    // The element's box, else (an element drawn only as instances) its first occurrence's.
    std::optional<interaction::Box> element_box(Slot slot) const;

    // Shadow state (shadow_pass.cpp).
    std::uint32_t shadow_side_ = 1; // of shadow_map_
    frame::ShadowReuse shadow_reuse_; // what the map was last drawn from
    CameraUniform written_camera_{};  // the camera block as last written, which passes read
    std::uint64_t caps_writes_ = 0;   // section cap vertices written in place
    // The casting state's digest and the entity-state upload it was taken after.
    std::uint64_t state_uploads_ = 0;
    std::optional<std::uint64_t> casting_states_of_;
    std::uint64_t casting_states_ = 0;

    // Effects state (effects.cpp): transparency targets, occlusion filter, graphics refresh.
public:
    // This frame's transparency decision (in draw_effect_passes): whether a translucent surface is visible, and
    // whether the weighted blended pass takes the translucent draws from the main pass.
    bool decide_transparency(const std::vector<bool>& flat_visible,
                             const std::vector<bool>& group_visible);
    bool oit_in_use() const { return oit_in_use_; }
    bool ao_available() const { return ao_available_; }
    bool ambient_occlusion_on() const { return ssao_; }
    const native_oit::OitTargets& oit_targets() const { return oit_; }
    const native_ao::AoFilter& ao_filter() const { return ao_filter_; }

private:
    // The transparency targets and the occlusion filter for the current targets and switches
    // (construction and resize), and their release.
    void create_effect_objects();
    void release_effect_objects();
    native_oit::OitTargets oit_;
    native_ao::AoFilter ao_filter_;
    bool oit_in_use_ = false;   // the switch: weighted blended transparency where available
    bool ao_available_ = false; // the device renders and samples the occlusion geometry format
    std::array<bool, 2> msaa_possible_{}; // 4 and 8 samples
    bool frame_use_oit_ = false;
    bool frame_transparent_visible_ = false;

    // Welcome state (welcome_draw.cpp).
    // No model, flat batch or instanced group: the welcome lettering shows.
    bool scene_is_empty() const;
    void release_welcome();
    gpu::Buffer welcome_buffer_; // "native welcome: all text extruded", scene vertices
    std::uint32_t welcome_vertex_count_ = 0;

    // Grid overlay state (grid_draw.cpp).
    // What the models with grids are to the overlay: held source, visibility and placement.
    native_grids::ModelStates grid_model_states() const;
    // Rebuilt from fields_.grids and fields_.grid_options, so nothing here needs carrying.
    native_grids::OverlayState grid_overlay_;
    gpu::Buffer grid_vertices_; // "native structural grid axes"; none without lines
    std::uint32_t grid_vertex_count_ = 0;

    // Walk state (walk_frame.cpp).
    // The hub's walk settings at start, else those the last renderer left.
    void start_walk();
    // The IFC type codes whose elements do not block, for the current settings and types.
    void refresh_walk_pass_through(const entities::EntityIndex& index);
    native_walk::WalkState walk_;
    std::optional<tools::PointCheckState> point_check_;
    bool point_check_shown_ = false; // a completed check's colouring is on
    std::unordered_set<std::uint16_t> walk_pass_through_;

    // Profiling state.
    // A frame's phase profile when profiling is on, on the renderer's clock.
    std::optional<profile::FrameProfile> start_frame_profile() const;
    // Reads the pass timestamps of an earlier frame and starts this frame's; the profiler is
    // made at the first frame, and only with profiling on and timestamp queries on the device.
    void begin_gpu_profile();
    // A pass's timestamp writes (bit: profile::gpu_pass), none without a profiler or while
    // earlier results await their readback. Every timed pass sets its descriptor's
    // timestamp_writes from this.
    std::optional<gpu::PassTimestampWrites> pass_timestamps(std::uint32_t bit);
    // After the last pass: the queries into the staging buffer; after submitting: its readback.
    void resolve_gpu_profile(gpu::CommandEncoder& encoder);
    void request_gpu_profile_readback();
    // After present: the frame cost for the recovery, the frame metrics (with the camera input
    // that asked for the frame, then forgotten) and, with profiling on, the phase profile.
    // `camera_input`: the instant of the camera input the frame was recorded with.
    void note_presented_frame(std::chrono::steady_clock::time_point frame_start,
                              std::optional<NativeInput::Clock::time_point> camera_input);
    void finish_frame_profile(std::optional<profile::FrameProfile>& frame_profile);
    profile::FrameMetrics frame_metrics_;
    std::optional<profile::GpuPassProfiler> gpu_profiler_;
    bool gpu_profiler_tried_ = false;
    // Set by the transparency passes when their accumulation ran this frame: only then does the
    // frame record its "oit" phase.
    bool oit_accumulated_ = false;

    // Recovery and session state.

    // Only when a benchmark run was requested at start.
    std::optional<bench::BenchState> bench_;
    // The draw counts of the frames measured so far (reset when measuring starts).
    bench::DrawCounters bench_draws_;
    // The timed orbit once it started: its start, base camera and the rate's text.
    struct BenchOrbit {
        std::chrono::steady_clock::time_point start;
        camera::Camera base;
        float rate = 0.0f;
        std::string rate_text;
    };
    std::optional<BenchOrbit> bench_orbit_;

    // The frame's stages, in the order submit_frame() calls them; README.md names the file of
    // each. They hand each other the frame's state in `f`; a stage that can end the frame says
    // so in its result and submit_frame() returns at once.
    bool start_frame(frame::FrameWork& f); // false: no drawable area, no frame
    void update_frame_inputs(frame::FrameWork& f);
    // A value: the frame ends with it (nothing to draw into yet, or the surface's error).
    std::optional<OpResult> acquire_frame_target(frame::FrameWork& f);
    void update_frame_residency(frame::FrameWork& f);
    void cull_on_cpu(frame::FrameWork& f);
    void plan_draw_items(frame::FrameWork& f);
    void draw_occluder_depth(frame::FrameWork& f);
    void encode_gpu_visibility(frame::FrameWork& f);
    void draw_effect_passes(frame::FrameWork& f);
    void draw_main_pass(frame::FrameWork& f);
    void draw_transparency_pass(frame::FrameWork& f);
    void draw_screen_overlays(frame::FrameWork& f);
    void submit_frame_work(frame::FrameWork& f);
    // What present_frame does with the frame in flight.
    void present_submitted(frame::FrameWork& f);
    void finish_frame(frame::FrameWork& f);
    // The frame submitted and not yet presented.
    std::unique_ptr<frame::FrameWork> in_flight_;
    // A resize asked for while a frame was in flight: applied once it is presented.
    std::optional<layout::Layout> pending_resize_;
    // Marks the end of a phase in the frame's profile (with profiling on).
    void mark_phase(frame::FrameWork& f, std::string_view phase);
};

namespace testing {
// Replaces the once-per-process reading of QUOVIX_NATIVE_HIZ: true turns the occluder pass
// off, false on; none goes back to the switch.
void override_hiz_off(std::optional<bool> off);
// Makes renderers built from now on treat weighted blended transparency as unavailable, so
// that the main pass blends translucent surfaces itself; false goes back to the device's answer.
void override_oit_unavailable(bool unavailable);
} // namespace testing

} // namespace quovix::native_renderer
