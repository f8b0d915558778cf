// Simplified stand-ins for chosen elements ("demesh"). The page asks for ids and a level; the
// engine meshes just those elements again and simplifies each, the page gets the simplified
// geometry back as rows, and the renderer's copy is kept in a process-wide render cache. The
// page then lists the demeshed elements in its edit snapshot; every publication of the edits
// reconciles that list against the cache, hands the renderer the meshes it should show and lets
// one background worker rebuild whatever the cache no longer holds.
//
// Lock order: the hub's lock may be held around `reconcile`; inside, the rows, the cache and the
// desired map are each taken alone, never two at once.
#pragma once

#include "state/panel_state/hub.hpp"

#include <tessik/processing/processor.hpp>

#include <array>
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
#include <utility>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_demesh {

using Json = panel_state::Json;
using ModelRecord = panel_state::ModelRecord;
using MeshPtr = std::shared_ptr<const tessik::processing::MeshData>;

inline constexpr std::string_view LOG_TARGET = "native_demesh";
inline constexpr std::string_view ELEMENT_GONE = "Element is no longer loaded";
inline constexpr std::string_view MODEL_GONE = "Model is no longer loaded";

// One simplified element: the renderer's mesh and the page's element-local copy.
struct Simplified {
    MeshPtr mesh;
    std::array<float, 4> color{};
    // x y z per vertex in the element's own frame, in the model's length unit.
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    std::uint32_t express_id = 0;
    std::uint32_t triangles_before = 0;
    std::uint32_t triangles_after = 0;
    std::uint8_t level = 0;
};

struct Skipped {
    std::uint32_t express_id = 0;
    std::string reason;
    bool operator==(const Skipped&) const = default;
};

struct SimplifyResult {
    std::vector<Simplified> simplified;
    std::vector<Skipped> skipped;
};

// The registry record a global id belongs to: the first with offset < id <= offset + max id.
const ModelRecord* model_of(std::span<const ModelRecord> records, std::int64_t global_id);

// Meshes the listed elements of one model's bytes and simplifies each, both lists in the order
// of the ids (a repeated id is simplified again). Fails only for a level outside 1-5.
std::expected<SimplifyResult, std::string> simplify(std::string_view bytes,
                                                    std::span<const std::uint32_t> ids,
                                                    std::uint8_t level, std::uint8_t quality);

// `simplify` after the engine's run: the meshes it delivered for the ids and its metadata (unit
// scale and model frame).
std::expected<SimplifyResult, std::string>
simplify_delivered(std::string_view bytes, std::span<const std::uint32_t> ids, std::uint8_t level,
                   std::span<const tessik::processing::MeshData> delivered,
                   const tessik::processing::ModelMetadata& metadata);

// The IPC command: one row per model {"elements", "modelId", "skipped"}.
std::expected<Json, std::string> native_demesh(shell::App& app, std::span<const std::int64_t> ids,
                                               std::uint8_t level);
// The same over a registry copy, for callers that already hold one.
std::expected<Json, std::string> demesh_records(std::span<const ModelRecord> records,
                                                std::span<const std::int64_t> ids,
                                                std::uint8_t level);

// ---- the render cache ---------------------------------------------------------------------------
// (model path, express id, level) -> the renderer's mesh. Bounded by bytes, least recently used
// out first; an evicted mesh lives on with whoever still holds it, and the refill rebuilds it
// when a publication asks for it again.
inline constexpr std::uint64_t CACHE_LIMIT = 512ull * 1024 * 1024;
void cache_insert(const std::string& path, std::uint32_t express_id, std::uint8_t level,
                  MeshPtr mesh);
MeshPtr cache_find(const std::string& path, std::uint32_t express_id, std::uint8_t level);
// The bytes a mesh is counted for in the cache.
std::uint64_t mesh_bytes(const tessik::processing::MeshData& mesh);

// ---- the reconcile --------------------------------------------------------------------------
struct Row {
    std::int64_t global_id = 0;
    std::uint8_t level = 0;
    bool operator==(const Row&) const = default;
};

// The snapshot's "demeshed" value as rows: arrays whose first element is an integer and whose
// second an integer from 0 to 255; everything else is left out.
std::vector<Row> read_rows(const Json& demeshed);

// What the renderer should show: (renderer model id, express id) -> (level, mesh).
struct Desired {
    std::uint8_t level = 0;
    MeshPtr mesh;
};
using DesiredKey = std::pair<std::uint32_t, std::uint32_t>;
struct DesiredKeyHash {
    std::size_t operator()(const DesiredKey& k) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{k.first} << 32) | k.second);
    }
};
using DesiredMap = std::unordered_map<DesiredKey, Desired, DesiredKeyHash>;
// A copy of the desired map (the meshes are shared).
DesiredMap desired();

// (model path, level) -> the express ids whose mesh the cache lacks.
using RefillList = std::map<std::pair<std::string, std::uint8_t>, std::vector<std::uint32_t>>;

// Stores the rows as the last ones, pushes the desired map and wakes the refill worker when
// meshes are missing. Never fails and never waits for engine work.
void reconcile(const std::vector<ModelRecord>& records, const Json& demeshed);
// Replaces the desired map from the rows found in the cache, tells the renderer, and returns
// what the cache lacks.
RefillList push_desired(std::span<const ModelRecord> records, std::span<const Row> rows);

// ---- ports --------------------------------------------------------------------------------------
// What this module needs of the viewer above it, installed at start-up: the tessellation quality
// of the current detail level, and the renderer's demesh command.
struct Hooks {
    std::function<std::uint8_t()> quality;
    std::function<std::expected<void, std::string>()> send_demesh;
};
void set_hooks(Hooks hooks);

namespace testing {
// Back to an empty cache, rows and desired map and the default limit; waits for the refill
// worker first. The hooks stay as installed.
void reset();
// The hooks in force, for a test that replaces them for a while.
Hooks hooks();
void set_cache_limit(std::uint64_t bytes);
std::uint64_t cache_bytes();
std::size_t cache_entries();
std::vector<Row> last_rows();
// Blocks until the refill worker has nothing left to do.
void wait_refill_idle();
// Passes the worker has run since the last reset.
std::uint64_t refill_passes();
} // namespace testing

} // namespace quovix::native_demesh
