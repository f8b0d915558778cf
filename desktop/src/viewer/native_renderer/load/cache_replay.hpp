// Replaying an IFC model from its native geometry cache entry instead of running the engine,
// and giving up a replay that failed. Called by the IFC loader (ifc_loader.cpp) on the load
// worker when the entry of the file's content key exists.
//
// The replay reads the entry record by record. Each packet-group record is checked whole by the
// reader (its digest, every field) before anything of it is unpacked, and unpacked whole (in
// parallel on the work-stealing pool) before any batch of it is sent; so no batch is sent before
// its record's digest checks. What a failed replay already sent is undone by the discard, which
// removes the model and begins it again, so nothing is drawn twice when the engine then runs.
#pragma once

#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "base/runtime/channel.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quovix::native_renderer::entities {
class SharedEntityIndex;
}

namespace quovix::native_renderer::load {

inline constexpr std::string_view REPLAY_CANCELLED = "IFC load cancelled";
inline constexpr std::string_view VERTEX_DECODE_FAILURE = "invalid cached vertex decode";
inline constexpr std::string_view ORIGIN_OUT_OF_RANGE =
    "federation origin exceeds cached f32 range";
inline constexpr std::string_view CACHED_RENDERER_STOPPED =
    "native renderer stopped during cached IFC load";

struct ReplayArgs {
    std::filesystem::path entry;
    std::string path; // the model file as the user opened it
    std::uint32_t model_id = 0;
    runtime::Sender<ModelCommand>* sender = nullptr;
    CancelFlag cancel;
    bool keep_query_geometry = true;
    Matrix4 placement = IDENTITY_MATRIX;
    std::shared_ptr<entities::SharedEntityIndex> index;
    bool instancing = true;
    std::chrono::steady_clock::time_point started; // of the load
};

struct ReplayFailure {
    std::string error;
    bool sent = false; // query geometry, batches or instanced groups reached the renderer
};

// Replays the entry to its Finished, or fails with the reader's or unpacker's text,
// REPLAY_CANCELLED when the load was cancelled, or the channel's text.
std::expected<void, ReplayFailure> replay_ifc_from_cache(const ReplayArgs& args);

// After a failed replay of a load that is not cancelled: logs "native geometry cache discarded:
// {}: {}", deletes the entry, releases the model's protection of it and, when something was
// sent, removes the model and begins it again (whose error fails the load), then protects the
// entry path again for the new file the engine run writes.
std::expected<void, std::string> discard_failed_replay(const ReplayArgs& args,
                                                       const ReplayFailure& failure,
                                                       std::uint64_t queue_epoch);

} // namespace quovix::native_renderer::load
