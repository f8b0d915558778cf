// A test-only engine bridge for native IFC loads: runs the engine over a file's bytes through the
// load's batch intake (the engine's frame, no placement, the chunk cell size of the environment)
// into the packet workers, so tests and benchmarks can drive the whole road from the engine to
// the renderer thread before the loader exists. The load's commands go on MODEL_TX: Begin first,
// Finished (or Failed, also for a missing or refused frame) after the intake's open cells are
// pushed and the workers are finished, then the done record is awaited.
//
// Left out, as no test needs them yet: placements, instanced groups and the geometry cache.
#pragma once

#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"

#include <tessik/processing/processor.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::test_support {

// The engine request of a renderer load: a first batch of 128 products so that geometry shows
// early, then batches of 2048.
tessik::processing::ProcessingRequest renderer_load_request();

struct BridgeOptions {
    std::string path = "bridge.ifc"; // what Begin names
    std::uint32_t model_id = 1;
    unsigned workers = 2;
    bool query_geometry = true; // keep each batch's CPU query geometry
    // Forget the federation origin first, so the model is placed relative to its own first
    // vertex as the first model of a new scene is.
    bool new_federation = true;
    // Wait for the model's done record (the renderer must publish one).
    bool wait_done = true;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(120);
};

struct BridgeRun {
    tessik::processing::ProcessingStats engine; // what the engine reports
    std::uint64_t engine_meshes = 0;            // meshes the engine delivered
    std::uint64_t packets = 0;                  // batches pushed to the workers
    // The union of the pushed batches' boxes, in the renderer's scene coordinates (relative to
    // the federation origin); min above max when nothing was pushed.
    std::array<float, 3> bounds_min{std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::infinity()};
    std::array<float, 3> bounds_max{-std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()};
    native_renderer::PacketReport report;
    std::optional<native_renderer::model_command::Finished> finished; // none when failed
    std::optional<native_renderer::ModelDone> done;
    std::chrono::nanoseconds engine_elapsed{0};
    // Of that, the time spent in the batch callback on the engine's thread, and within it
    // blocked in pushes.
    std::chrono::nanoseconds callback{0};
    std::chrono::nanoseconds push_wait{0};
};

// Fails only when MODEL_TX has no renderer behind it; a load failure is the report's.
std::expected<BridgeRun, std::string> load_through_bridge(std::string_view bytes,
                                                          const BridgeOptions& options);

} // namespace quovix::test_support
