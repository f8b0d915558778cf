// A test-only engine bridge for native IFC loads: runs the engine over a file's bytes and turns
// each engine batch into packets for the packet workers, as the IFC loader will, so tests and
// benchmarks can drive the whole road from the engine to the renderer thread before the loader
// exists. Per engine batch: the label "done/total"; the meshes cut by vertex budget and keyed by
// chunk cell; one model batch per group built in parallel in the identity frame (entity slots
// assigned, with their IFC types, in the shared entity index), pushed to the workers. The
// load's commands go on MODEL_TX: Begin first, Finished (or Failed) after the workers are
// finished, then the done record is awaited.
//
// Left out, as no test needs them yet: cell batches kept open across engine batches (a cell is
// grouped within one engine batch only), the engine batch's fit samples, instanced groups and
// the geometry cache.
#pragma once

#include "native_renderer/model.hpp"
#include "native_renderer/packet_workers.hpp"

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
    // Wait for the model's done record (the renderer must publish one).
    bool wait_done = true;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(120);
};

struct BridgeRun {
    tessik::processing::ProcessingStats engine; // what the engine reports
    std::uint64_t engine_meshes = 0;            // meshes the engine delivered
    std::uint64_t packets = 0;                  // batches pushed to the workers
    // The union of the pushed batches' boxes, in the renderer's scene coordinates (the model
    // origin taken off); min above max when nothing was pushed.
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
