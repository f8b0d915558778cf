// The IFC loader of a native load job: turns one IFC or IFCZIP file into renderer geometry on
// the load worker that runs the job, after the job has admitted the load and sent Begin. The
// archive is resolved to its model, the file mapped read-only (never copied), the engine run
// over it with the batch intake as its sink's batch routine, and the intake's packets packed by
// the packet workers, which send Batches and QueryGeometry on the model channel. Every load ends
// with exactly one of Finished, Failed (with the failure report: log line, "error" status and
// the "{} could not be opened: {}" notice), or nothing, for a load the user cancelled. A load
// the commit brake cancelled fails with the brake's text, so its partial model goes.
// Repeated geometry comes back from the engine as templates and instance records: one Instanced
// goes per template group before Finished, which counts their occurrences.
//
// The native geometry cache: unless it is switched off (QUOVIX_NATIVE_CACHE "0", geometry
// statistics on, no cache directory), the entry of the file's content key is protected and,
// when it exists, replayed instead of running the engine (cache_replay.hpp). A replay that
// fails is discarded and the model loaded by the engine; one the user cancelled ends silently
// and leaves its entry. An engine run of an unplaced model writes the entry as it goes
// (cache_write.hpp) and commits it in the background after the load.
#pragma once

#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "base/runtime/channel.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessik::processing {
struct ProcessingRequest;
struct ProcessingResult;
class ProcessingSink;
} // namespace tessik::processing

namespace quovix::native_renderer::load {

// The failure texts, each followed by the operating system's error.
inline constexpr std::string_view OPEN_IFC_FAILURE = "open IFC: ";
inline constexpr std::string_view MAP_IFC_FAILURE = "memory-map IFC: ";
inline constexpr std::string_view NOT_REGULAR_FILE = "not a regular file";
inline constexpr std::string_view IFC_RENDERER_STOPPED = "native renderer stopped during IFC load";
// The notice after the file label: "{} could not be opened: {}".
inline constexpr std::string_view COULD_NOT_OPEN = " could not be opened: ";

inline constexpr std::string_view GEOMETRY_STATS_ENV = "QUOVIX_NATIVE_RENDERER_GEOMETRY_STATS";
inline constexpr std::string_view STABLE_BATCHES_ENV = "QUOVIX_NATIVE_D22_STABLE_BATCHES";
inline constexpr std::string_view LEGACY_CHUNKS_ENV = "QUOVIX_NATIVE_D27_LEGACY_CHUNKS";
inline constexpr std::string_view F32_VERTICES_ENV = "QUOVIX_NATIVE_D22_F32_VERTICES";
inline constexpr std::string_view QUANT_VERTICES_ENV = "QUOVIX_NATIVE_D22_QUANT_VERTICES";
inline constexpr std::string_view U32_INDICES_ENV = "QUOVIX_NATIVE_D22_U32_INDICES";
inline constexpr std::string_view CACHE_ENV = "QUOVIX_NATIVE_CACHE";

// The switches that enter the geometry cache's content key, in key order.
struct CacheKeyOptions {
    float chunk_cell = 0.0f; // 0 with geometry statistics on
    std::uint8_t detail = 2;
    bool instancing = false;
    bool far_lod = false;
    bool legacy_chunks = false;
    bool u32_indices = false;
    bool f32_vertices = false;
    bool quantized_vertices = false;
    bool operator==(const CacheKeyOptions&) const = default;
};

// The environment switches of one load, read at its start.
struct LoadSwitches {
    // Asked for: unset or unreadable, or exactly "1"; `instancing` is what the load does.
    bool instancing_requested = true;
    bool instancing = true;
    bool geometry_stats = false; // exactly "1": statistics, no chunk cells, no cache
    unsigned packet_workers = 2; // 1 with QUOVIX_NATIVE_D22_STABLE_BATCHES exactly "1"
    bool cache_enabled = true;   // false with QUOVIX_NATIVE_CACHE exactly "0"
    CacheKeyOptions key;
};
LoadSwitches read_load_switches(std::uint8_t detail);

// Runs one load to its end on the calling thread (a load worker); see the header comment.
// `detail` is the geometry detail 0-4, the engine's tessellation quality; `queue_epoch` the
// job's, which only the undoing of a failed cache replay needs.
void load_ifc_into_renderer(const std::string& path, std::uint32_t model_id,
                            runtime::Sender<ModelCommand> sender, CancelFlag cancel,
                            bool keep_query_geometry, std::uint8_t detail,
                            std::uint64_t queue_epoch);

namespace testing {
// Stands in for the engine's `process` (for example one that never sends a frame); an empty
// function restores the engine.
using Engine = std::function<tessik::processing::ProcessingResult(
    std::string_view bytes, const tessik::processing::ProcessingRequest& request,
    tessik::processing::ProcessingSink& sink)>;
void set_engine(Engine engine);
} // namespace testing

} // namespace quovix::native_renderer::load
