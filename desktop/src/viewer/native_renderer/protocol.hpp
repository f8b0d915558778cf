// The render command protocol: the one way other threads talk to the renderer thread
// "native-renderer", which alone owns the GPU objects, the camera, the entity state and the
// tools.
//
// Every wish of another thread is one `RenderCommand`, sent through the process-wide inbox
// `RENDER_TX` (unbounded: a sender never blocks). A command that wants an answer carries the
// sending half of a fresh one-shot reply channel; its sender waits on the other half for the
// command's fixed time-out and then gives up with the command's own English time-out message
// (a request the renderer drops unanswered reads the same). Model data travels apart, through
// the bounded `MODEL_TX` (capacity 2), so loaders feel back-pressure while render commands
// never queue behind model data.
//
// RENDER_TX and its channel live for the whole process, across device-loss restarts; only the
// model channel is replaced after a loss. Locks are held only to copy a sender, never while
// sending or waiting.
#pragma once

#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/records.hpp"
#include "viewer/native_renderer/render_commands.hpp"
#include "viewer/native_renderer/scene/scene_commands.hpp"
#include "viewer/native_walk/settings.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/oneshot.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>


namespace quovix::native_renderer {

using Status = std::expected<void, std::string>;
// A reply that is a plain value (the renderer always has one).
template <class T>
using ReplyTo = runtime::OneshotSender<T>;
// Where the renderer thread sends its answer to a command that waits for nothing but success.
using AnswerSender = Answer<void>;

// Owned by the grid overlay and the section tools; the protocol only carries them.
struct ModelGrids;
struct SceneGeometry;

// The lighting the renderer applies: the lighting and exposure it is given, with the sun and
// the shadow softness read from the stored settings.
struct LightingSettings {
    std::string lighting;
    float exposure = 1.0f;
    renderer_settings::SunSettings sun;
    float shadow_softness = 0.53f;
};

using CullSettings = culling::CullSettings;

// One point-cloud model's memory, for the load workers' memory guard.
struct ModelFootprint {
    std::uint32_t model = 0;
    std::uint64_t resident_points = 0;
    std::uint64_t declared_points = 0;
    std::uint64_t resident_bytes = 0;
    bool operator==(const ModelFootprint&) const = default;
};
struct ScanTarget {
    std::uint32_t model = 0;
    std::uint64_t points = 0;
    bool operator==(const ScanTarget&) const = default;
};
struct Decimation {
    std::uint64_t points_before = 0;
    std::uint64_t points_after = 0;
    std::uint32_t models_reduced = 0;
    bool operator==(const Decimation&) const = default;
};
// The GPU layer's accounting: live buffers and textures, and the device memory behind them.
struct GpuMemory {
    std::uint64_t allocated = 0;
    std::uint64_t reserved = 0;
    bool operator==(const GpuMemory&) const = default;
};
struct InstancePixel {
    float x = 0.0f;
    float y = 0.0f;
    std::uint32_t id = 0;
    bool operator==(const InstancePixel&) const = default;
};

// The commands besides those of render_commands.hpp and scene_commands.hpp. Those marked
// self-check are sent only by the built-in self-checks, which own their handlers.
namespace command {
// self-check
struct PointProbe {
    std::uint32_t flags = 0;
    Answer<SharedJson> answer;
};
struct PointCheck {
    float range_m = 0.0f; // deviation check range, metres
    bool cancel = false;
    bool operator==(const PointCheck&) const = default;
};
struct ModelFootprints {
    ReplyTo<std::vector<ModelFootprint>> reply;
};
struct DecimateScans {
    std::vector<ScanTarget> targets;
    ReplyTo<Decimation> reply;
};
struct RefreshWelcome {};
// Rebuild the graphics state from the settings, record the active renderer, publish the
// settings, then answer.
struct GraphicsRefresh {
    AnswerSender answer;
};
struct Lighting {
    LightingSettings settings;
};
// Re-make the shadow map at this resolution (as far as the device allows).
struct Shadows {
    bool on = false;
    std::uint32_t resolution = 2048;
};
// Switch the colour treatment and acknowledge.
struct ColorPresentation {
    bool calm = false;
    AnswerSender answer;
};
struct SurfaceZoom {
    bool on = false;
};
struct Resize {
    layout::Layout layout;
};
struct FocusViewport {};
// Part of the viewport was uncovered: draw a frame, nothing else changes.
struct Expose {};
struct Input {
    NativeInput input;
};
struct Demesh {};
struct ContextMeshes {};
// self-check
struct MarkupSmoke {
    AnswerSender answer;
};
struct ClipExplicit {
    Vec3 min{};
    Vec3 max{};
};
struct ClipModel {
    bool operator==(const ClipModel&) const = default;
};
struct Walk {
    native_walk::Settings settings;
};
struct FrameBounds {
    Vec3 min{};
    Vec3 max{};
};
// Nothing clears the orbit pivot.
struct FocusPivot {
    std::optional<Vec3> point;
    bool operator==(const FocusPivot&) const = default;
};
// Two points per segment; empty clears the markers.
struct ClashOverlay {
    std::vector<Vec3> points;
};
struct ClipSelection {
    float margin = 0.0f;
    bool capture = false;
    bool operator==(const ClipSelection&) const = default;
};
// self-check
struct GpuMemoryReport {
    ReplyTo<std::optional<GpuMemory>> reply;
};
// The grid lines of one model, kept only while the model, its path and revision still match.
struct Grids {
    std::uint32_t model = 0;
    std::string path;
    std::uint64_t revision = 0;
    std::shared_ptr<const ModelGrids> grids;
};
struct InspectGrids {
    ReplyTo<SharedJson> reply;
};
// self-check
struct ResidencyReport {
    std::uint64_t budget = 0; // 0: no budget is checked
    bool corrupt = false;     // the next reload of the first spilled geometry fails its check
    Answer<SharedJson> answer;
};
// The caps a cap job computed for one section generation: six floats per vertex (the scene
// vertex, three per triangle, not indexed), and their triangles for ray queries.
struct SectionCaps {
    std::uint64_t generation = 0;
    std::vector<float> vertices;
    std::shared_ptr<const SceneGeometry> triangles;
};
// Action and argument codes as api::tool sends them.
struct Tool {
    std::uint8_t action = 0;
    std::uint8_t argument = 0;
    bool operator==(const Tool&) const = default;
};
struct Cull {
    CullSettings settings;
};
struct Raycast {
    float x = 0.0f;
    float y = 0.0f;
    ReplyTo<std::optional<RayInfo>> reply;
};
// Answered after the frame that performs the capture.
struct BcfCapture {
    Answer<SharedJson> answer;
};
struct InspectTools {
    ReplyTo<SharedJson> reply;
};
// self-check
struct ResidencyStep {
    Answer<std::uint64_t> answer;
};
// self-check
struct LabelRegression {
    SharedJson arguments;
    Answer<SharedJson> answer;
};
// self-check
struct MarqueeSmoke {
    AnswerSender answer;
};
// self-check
struct SectionPickSmoke {
    AnswerSender answer;
};
// self-check
struct ProbeInstancePixel {
    ReplyTo<std::optional<InstancePixel>> reply;
};
struct ElementGeometry {
    std::uint32_t model = 0;
    ReplyTo<std::vector<std::uint8_t>> reply;
};
struct Shutdown {};
} // namespace command

// The 62 commands, in their fixed order.
using RenderCommand = std::variant<
    command::Precise, command::CancelLoads, command::PointProbe, command::PointStyle,
    command::Appearance, command::PointCheck, command::PointClasses, command::PointEdl,
    command::ModelFootprints, command::DecimateScans, command::RefreshWelcome,
    command::ColorPresentation, command::Resize, command::FocusViewport, command::Expose,
    command::Input, command::Entities, command::Demesh, command::ContextMeshes, command::Selection,
    command::SceneEffects, command::Markup, command::MarkupSmoke, command::MouseBindings,
    command::ClipExplicit, command::ClipModel, command::Walk, command::Projection, command::Hover,
    command::FrameBounds, command::FocusPivot, command::ClashOverlay, command::ClipSelection,
    command::Theme, command::Lighting, command::Shadows, command::GraphicsRefresh,
    command::GpuMemoryReport, command::SurfaceZoom, command::Labels, command::Grids,
    command::GridOptions, command::InspectGrids, command::ResidencyReport, command::Section,
    command::SectionCaps, command::Tool, command::Cull, command::Raycast, command::Screenshot,
    command::BcfCapture, command::BcfApply, command::CameraPoseGet, command::InspectTools,
    command::ResidencyStep, command::LabelRegression, command::MarqueeSmoke,
    command::SectionPickSmoke, command::CameraPoseSet, command::ProbeInstancePixel,
    command::ElementGeometry, command::Shutdown>;
static_assert(std::variant_size_v<RenderCommand> == 62);

inline constexpr std::size_t MODEL_CHANNEL_CAPACITY = 2;

// The sending end of each inbox, behind its lock; empty while no renderer runs.
struct RenderTx {
    std::mutex mutex;
    std::optional<runtime::Sender<RenderCommand>> tx;
};
struct ModelTx {
    std::mutex mutex;
    std::optional<runtime::Sender<ModelCommand>> tx;
};
extern RenderTx RENDER_TX;
extern ModelTx MODEL_TX;

namespace protocol {

// Creates the render channel, stores its sender in RENDER_TX (replacing any) and returns the
// receiving end for the renderer thread's loop.
runtime::Receiver<RenderCommand> open_render_channel();
// Creates a fresh model channel of MODEL_CHANNEL_CAPACITY, stores its sender in MODEL_TX and
// returns the receiving end (at start and after each device loss).
runtime::Receiver<ModelCommand> replace_model_channel();
// Empties both cells (the renderer thread ended); the senders go outside the locks.
void clear_channels();

// Marks the calling thread as the renderer thread while the scope lives. A request that waits
// for a reply is refused there: the loop that would answer it is the one waiting.
class RendererThreadScope {
public:
    RendererThreadScope();
    ~RendererThreadScope();
    RendererThreadScope(const RendererThreadScope&) = delete;
    RendererThreadScope& operator=(const RendererThreadScope&) = delete;
};
bool on_renderer_thread();

} // namespace protocol

namespace api {

// The three ways a send fails.
inline constexpr std::string_view RENDER_STATE_POISONED =
    "native renderer render state is poisoned";
inline constexpr std::string_view RENDERER_NOT_RUNNING = "native renderer renderer is not running";
inline constexpr std::string_view RENDERER_STOPPED = "native renderer renderer stopped";
// A request that would wait for a reply, made on the renderer thread itself.
inline constexpr std::string_view REQUEST_ON_RENDERER_THREAD =
    "native renderer request made on the renderer thread";

// The fixed waits for a reply.
inline constexpr std::chrono::seconds COLOR_PRESENTATION_WAIT{3};
inline constexpr std::chrono::seconds INSPECT_GRIDS_WAIT{3};
inline constexpr std::chrono::seconds INSPECT_TOOLS_WAIT{3};
inline constexpr std::chrono::seconds CAMERA_POSE_WAIT{3}; // read and apply, each try
inline constexpr std::chrono::seconds RAYCAST_WAIT{3};
inline constexpr std::chrono::seconds BCF_APPLY_WAIT{5};
inline constexpr std::chrono::seconds SCREENSHOT_WAIT{10};
inline constexpr std::chrono::seconds ELEMENT_GEOMETRY_WAIT{10};
inline constexpr std::chrono::seconds MARKUP_SMOKE_WAIT{10};
inline constexpr std::chrono::seconds BCF_CAPTURE_WAIT{15};
inline constexpr std::chrono::seconds GRAPHICS_REFRESH_WAIT{30};

// What each request answers when its wait ends without a reply.
inline constexpr std::string_view COLOR_PRESENTATION_TIMED_OUT =
    "timed out waiting for the renderer's answer";
inline constexpr std::string_view GRAPHICS_REFRESH_TIMED_OUT =
    "graphics update: timed out waiting for the renderer's answer";
inline constexpr std::string_view SCREENSHOT_TIMED_OUT = "native screenshot timed out";
inline constexpr std::string_view BCF_CAPTURE_TIMED_OUT = "BCF capture timed out";
inline constexpr std::string_view BCF_RESTORE_TIMED_OUT = "BCF restore timed out";
inline constexpr std::string_view CAMERA_POSE_READ_TIMED_OUT = "native camera pose read timed out";
inline constexpr std::string_view CAMERA_POSE_APPLY_TIMED_OUT =
    "native camera pose apply timed out";
inline constexpr std::string_view RAYCAST_TIMED_OUT = "native raycast timed out";
inline constexpr std::string_view ELEMENT_GEOMETRY_TIMED_OUT = "native element geometry timed out";
inline constexpr std::string_view GRID_READ_TIMED_OUT = "native grid read timed out";
inline constexpr std::string_view TOOL_READ_TIMED_OUT = "native tool read timed out";
inline constexpr std::string_view MARKUP_SMOKE_TIMED_OUT = "Native markup smoke timed out";

// Hands one command to the renderer thread: RENDER_STATE_POISONED, RENDERER_NOT_RUNNING while
// RENDER_TX is empty, RENDERER_STOPPED when the receiver is gone. A command that cannot be sent
// is dropped, reply sender included.
Status send_render(RenderCommand command);
// The same for model data; waits while the model inbox is full.
Status send_model(ModelCommand command);

// Installs (or, with nothing, removes) the render inbox's sender directly; start-up uses
// protocol::open_render_channel, tests stand in for the renderer with this.
void set_render_tx(std::optional<runtime::Sender<RenderCommand>> tx);
// The render inbox as it is now, copied under its lock.
std::optional<runtime::Sender<RenderCommand>> render_tx();
// Hands one command to `tx`, a copy of the render inbox's sender that its holder keeps (a pool
// job's, the layout's resize sender); false when the receiver is gone. Out of line because
// moving a RenderCommand into the queue instantiates the moves of all its alternatives, which
// would cost every caller's translation unit seconds of compile time.
bool send_on(const runtime::Sender<RenderCommand>& tx, RenderCommand command);
bool running();

// The request-with-reply pattern: a fresh reply channel, the command `make` builds around its
// sending half, send_render (its failure returned unchanged), then a wait of `limit`. No reply
// within the wait, or a request dropped unanswered, gives `timed_out`. A reply arriving later
// is discarded with the channel. Refused at once on the renderer thread.
template <class T, class Make>
std::expected<T, std::string> request(Make make, std::chrono::milliseconds limit,
                                      std::string_view timed_out) {
    if (protocol::on_renderer_thread())
        return std::unexpected(std::string(REQUEST_ON_RENDERER_THREAD));
    auto [sender, receiver] = runtime::oneshot<T>();
    if (auto sent = send_render(make(std::move(sender))); !sent)
        return std::unexpected(std::move(sent.error()));
    auto got = receiver.wait_for(limit);
    if (!got) return std::unexpected(std::string(timed_out));
    return std::move(*got);
}
// The same for a reply that is itself a result: its error passes through.
template <class T, class Make>
std::expected<T, std::string> ask(Make make, std::chrono::milliseconds limit,
                                  std::string_view timed_out) {
    auto got = request<std::expected<T, std::string>>(std::move(make), limit, timed_out);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::move(*got);
}

namespace testing {
// Shorter waits, so that a stalled renderer costs a test little time; nothing restores the
// fixed ones. Applies to every request.
void set_wait(std::optional<std::chrono::milliseconds> wait);
} // namespace testing

// The wait of a request: `fixed`, or the test's shorter one.
std::chrono::milliseconds wait_limit(std::chrono::milliseconds fixed);

} // namespace api
} // namespace quovix::native_renderer
