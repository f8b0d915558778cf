// Writing the native geometry cache during an IFC load that missed it. The loader starts a
// `CacheWriteSession` before the engine runs: a pending cache file and the thread
// "native-geometry-cache-write", fed through a bounded channel of eight messages (so a slow disk
// slows the packet workers, and through them the engine). The batch intake sends the header
// once, the packet workers one packet-group message per packet, and the loader, after the
// engine run, the tail built here. The finished file goes to the thread
// "native-geometry-cache-commit", which moves it to its final name without the load waiting.
//
// Dropping the session (a cancelled or failed load, an abandoned entry) closes the channel: the
// writer is dropped unfinished and its pending file deleted. Write errors are not logged; they
// only cost the entry.
//
// Called by the IFC loader (ifc_loader.cpp) and, for the packet-group messages, by the packet
// workers' capture.
#pragma once

#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_geometry_cache/writer.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/oneshot.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <variant>

namespace tessik::processing {
struct MeshData;
struct InstanceRecord;
struct ProcessingStats;
} // namespace tessik::processing

namespace quovix::native_renderer {
struct WorldFrame;
}

namespace quovix::native_renderer::load {

namespace ngc = native_geometry_cache;

struct TypeTable;

inline constexpr std::size_t CACHE_WRITE_CAPACITY = 8;
inline constexpr std::string_view CACHE_WRITE_THREAD = "native-geometry-cache-write";
inline constexpr std::string_view CACHE_COMMIT_THREAD = "native-geometry-cache-commit";
inline constexpr std::string_view SEAL_SKIPPED = "native geometry cache seal skipped: ";

struct CacheWriteHeader {
    ngc::CachedHeader header;
};
struct CacheWriteGroups {
    ngc::CachedPacketGroup groups;
};
struct CacheWriteFinish {
    ngc::CachedTail tail;
    // The finished file, or none when a write failed.
    runtime::OneshotSender<std::optional<ngc::FinishedCache>> reply;
};
// One message to the writer thread, in the order header, packet groups, finish.
struct CacheWriteMsg {
    std::variant<CacheWriteHeader, CacheWriteGroups, CacheWriteFinish> body;
};

// The header record of a model frame given row-major, with the model origin when one is known:
// the origin rides in the header's three reserved values, flagged by the reserved flag, because
// every cached position is relative to it.
ngc::CachedHeader cache_header(const std::array<double, 16>& basis,
                               const std::optional<std::array<double, 3>>& model_origin);
// The same frame as `WorldFrame::from_basis` takes it: row-major.
std::array<double, 16> frame_basis(const WorldFrame& frame);

class CacheWriteSession {
public:
    // A new pending file in `directory` and the writer thread; none when either cannot be
    // had (the load then goes on without writing the cache).
    static std::optional<CacheWriteSession> start(const std::filesystem::path& directory);

    CacheWriteSession(CacheWriteSession&&) noexcept;
    CacheWriteSession& operator=(CacheWriteSession&&) noexcept;
    // Drops the channel and waits for the thread, which deletes the pending file.
    ~CacheWriteSession();

    // A sender for the packet workers' capture and the intake's header.
    runtime::Sender<CacheWriteMsg> sender() const;
    void send_header(const ngc::CachedHeader& header) const;

    // Sends the tail, closes the channel and waits for the thread: the finished file, or none
    // after any write failure.
    std::optional<ngc::FinishedCache> finish(ngc::CachedTail tail);
    // Gives the entry up: the pending file goes.
    void abandon();

private:
    struct State;
    explicit CacheWriteSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Commits `cache` as `final_path` on the thread "native-geometry-cache-commit" and returns at
// once. On success: CACHE_SEALED, the model's protected size, the shared budget pruned, the
// "MISS sealed" line and the renderer settings published again; on failure the "seal skipped"
// warning.
void commit_in_background(ngc::FinishedCache cache, std::filesystem::path final_path,
                          std::uint32_t model_id);

// The inputs of the tail the loader builds once the engine has returned.
struct TailInputs {
    const TypeTable* types = nullptr;
    std::span<const tessik::processing::MeshData> templates; // the engine's instance templates
    std::span<const tessik::processing::InstanceRecord> instances;
    const WorldFrame* frame = nullptr; // the model's frame (the cache is written unplaced)
    std::uint64_t meshes = 0;          // meshes drawn flat, as the ready line counts them
    std::uint32_t first_express = 0;
    std::uint64_t parse_ms = 0;
    std::uint64_t geometry_ms = 0;
    std::uint64_t total_ms = 0;
    bool u32_indices = false; // QUOVIX_NATIVE_D22_U32_INDICES
};

// One template per distinct geometry id among the template meshes with positions (the first
// wins), in mesh coordinates with the mesh origin and with normals in the model frame; one
// occurrence per instance record, its type interned into the tail's type table. None when a
// value the reader requires finite is not (a colour, origin, position or transform): such an
// entry would be refused at every replay, so it is not written.
std::optional<ngc::CachedTail> build_cache_tail(const TailInputs& in);

} // namespace quovix::native_renderer::load
