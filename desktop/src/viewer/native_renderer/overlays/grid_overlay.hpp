// The structural grids of the loaded models as thin unlit lines with text labels. The page sends
// each model's grid axes, grouped into named buckets, with `native_grids_set`; the grids tool
// window picks the buckets to show. The renderer keeps the grids per model and turns the shown
// ones into one line vertex list and one label list, placed with each model's placement in the
// federation frame, and rebuilds them only when one of their inputs changed (the cache key).
//
// Everything here is pure, apart from the IPC body that hands the grids to the renderer thread
// and the warning when the line vertices outgrow one GPU buffer.
#pragma once

#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/records.hpp"
#include "viewer/native_renderer/renderer_ops.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state {
struct ModelRecord;
}
namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_renderer {

namespace native_grids {

inline constexpr std::string_view INVALID_GRID_OVERLAY = "Invalid or oversized grid overlay";
inline constexpr std::string_view GRID_MODEL_GONE = "Grid model was removed or replaced";
inline constexpr std::string_view LINE_BUFFER_LABEL = "native structural grid axes";

inline constexpr std::size_t MAX_KEY_BYTES = 512; // a bucket's key and its label
inline constexpr std::size_t MAX_CONTENT_BYTES = 1024;
inline constexpr std::size_t MAX_LINE_POINTS = 1'000'000; // per call, over all buckets
inline constexpr std::size_t MAX_LABELS = 100'000;

inline constexpr std::array<std::uint8_t, 4> DARK_LINE_COLOR = {235, 240, 247, 255};
inline constexpr std::array<std::uint8_t, 4> LIGHT_LINE_COLOR = {31, 41, 56, 255};
// The unlit bit of the scene shader with entity slot 0: a grid line belongs to no element.
inline constexpr std::uint32_t LINE_SLOT = vertex::UNLIT_LINE_BIT;

using Point = std::array<double, 3>;
using Matrix = std::array<double, 16>; // column-major, affine

struct Label {
    std::string content;
    Point pos{};
    bool operator==(const Label&) const = default;
};

struct Bucket {
    std::string key;
    std::string label;
    std::vector<Point> lines; // in the model's own coordinates, two points per segment
    std::vector<Label> labels;
    bool operator==(const Bucket&) const = default;
};

// JSON array of {"key", "label", "lines": [[x, y, z]...], "labels": [{"content", "pos"}...]},
// every key required. Anything else, and any bucket that breaks the limits (validate), gives
// INVALID_GRID_OVERLAY.
std::expected<std::vector<Bucket>, std::string> buckets_from_json(const nlohmann::json& list);

// Walks the buckets in order with saturating totals of line points and labels, failing with
// INVALID_GRID_OVERLAY at the first one that breaks a rule: a key or label over 512 bytes, a
// key seen before in the same call, an odd number of line points, more than 1,000,000 line
// points or 100,000 labels in total, a non-finite line point, a label's content over 1,024
// bytes or its position not finite.
Status validate(std::span<const Bucket> buckets);

// (matrix · (point, 1)).xyz − origin, in f64, rounded to f32 once at the end.
std::array<float, 3> local_position(const Point& point, const Matrix& matrix, const Point& origin);

// The model's placement in force (Rz · Ry · Rx with the scaled translation), column-major.
Matrix placement_matrix_for(std::uint32_t renderer_model);

// One call of `native_grids_set`, its arguments decoded.
struct GridsCall {
    std::uint32_t model = 0; // the renderer model id: the registry's model index + 1
    std::string path;
    std::uint64_t scene = 0;
    std::uint64_t revision = 0;
    std::vector<Bucket> buckets;
};

// Whether the registry still holds the model the grids were made for: same model index + 1,
// path and scene.
bool model_registered(std::span<const panel_state::ModelRecord> models, std::uint32_t model,
                      std::string_view path, std::uint64_t scene);

// The body of `native_grids_set`: validates the buckets (nothing is sent when they fail), asks
// `registered` (which locks the hub's registry only for the look-up) and sends
// `command::Grids` with send_render, whose failures become the call's error.
Status grids_set(GridsCall call,
                 const std::function<bool(std::uint32_t model, std::string_view path,
                                          std::uint64_t scene)>& registered);

// Registers the body of `native_grids_set` {model, path, scene, revision, buckets}: the buckets
// read as buckets_from_json, the model looked up in the registry of the managed hub (none: the
// model counts as removed), then grids_set.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace native_grids

// One model's grids, shared by reference between the renderer and a carried session.
struct ModelGrids {
    std::string path;
    std::vector<native_grids::Bucket> buckets;
    std::uint64_t revision = 0; // the model's revision when the grids were made
};

namespace native_grids {

// What the renderer knows of a model that has grids: the source it holds (none when it holds
// no such model), whether it is visible, and its placement matrix.
struct ModelState {
    std::optional<ModelSource> held;
    bool visible = false;
    Matrix placement{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// One signature entry. The placement is kept as its bits, so that a change of any of the 16
// values (a -0, a NaN) counts.
struct SignatureEntry {
    std::uint32_t model = 0;
    std::uint64_t revision = 0; // 0 while the model is not held
    bool visible = false;       // false while the model is not held
    std::array<std::uint64_t, 16> placement_bits{};
    bool operator==(const SignatureEntry&) const = default;
};

// What a build depended on: nothing is rebuilt while it stays equal and nothing marked dirty.
struct CacheKey {
    std::optional<Point> origin; // compared by value: both absent, or all three equal
    bool dark = true;
    std::vector<SignatureEntry> signature; // by model id
    bool operator==(const CacheKey&) const = default;
};

using GridMap = std::map<std::uint32_t, std::shared_ptr<const ModelGrids>>;
// By model id; a model missing here is not held.
using ModelStates = std::map<std::uint32_t, ModelState>;

std::vector<SignatureEntry> signature(const GridMap& grids, const ModelStates& models);

// True when marked dirty, never built, or built for another key.
bool needs_rebuild(bool dirty, const std::optional<CacheKey>& last, const CacheKey& now);

struct BuildInputs {
    std::optional<Point> origin;
    bool dark = true;
    const GridMap* grids = nullptr;
    const ModelStates* models = nullptr;
    const std::set<std::string>* visible_keys = nullptr;
    // The device's largest buffer: the line vertices beyond it / 24 are dropped, whole segments.
    std::uint64_t max_buffer_size = 256ull << 20;
};

struct Overlay {
    std::vector<vertex::SceneVertex> vertices; // two per segment, renderer coordinates
    std::vector<frame::GridLabel> labels;
    std::optional<Bounds> bounds; // over the vertices
    std::uint64_t dropped_vertices = 0;
};

// The line vertices and labels of the shown buckets of every model that is held, visible and
// matches its grids' path and revision; nothing without an origin. Segments and labels whose
// placed coordinates are not finite are left out. Logs how many vertices the buffer limit
// dropped.
Overlay build(const BuildInputs& in);

// The renderer's overlay between frames.
struct OverlayState {
    std::optional<CacheKey> last;
    Overlay overlay;
};

// Rebuilds `state.overlay` when the key changed or `dirty` is set (clearing it), and says
// whether it did: the caller then releases the old line buffer and uploads the new vertices
// under LINE_BUFFER_LABEL when there are any.
bool refresh(OverlayState& state, bool& dirty, const BuildInputs& in);

// The camera's scene bounds: the union of the models' and the grids' when there are grid bounds,
// else the models' alone.
std::optional<Bounds> scene_bounds_with_grids(const std::optional<Bounds>& models,
                                              const std::optional<Bounds>& grids);

// The InspectGrids answer: {"models", "vertices", "labels", "selected", "positions"}.
nlohmann::json report(const Overlay& overlay, std::size_t models, std::size_t selected);

} // namespace native_grids
} // namespace quovix::native_renderer
