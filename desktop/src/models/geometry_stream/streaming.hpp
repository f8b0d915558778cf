// Geometry streams: the web viewer has an IFC file on disk meshed and receives it shard by
// shard. On a geometry disk cache hit a stream replays the complete cached entry; otherwise it
// runs the engine with the streaming batch, one shard per engine batch. Each shard is announced
// to every web view as "native-shard-ready" {shardIndex}. The page polls the stream's status and
// fetches shards, instanced blobs and the coordinate frame by the stream's name (the "cacheKey"
// it chose). That name only keys the registry; the disk location is keyed by the file.
//
// The registry is a map from stream name to entry under one mutex, held only for short updates,
// never across an engine run, a file read or an event emit. An entry lives until a newer stream
// with its name takes its place; shard bytes are freed once the page takes them, or when the
// window that started the stream closes.
#pragma once

#include "models/geometry_stream/disk_cache.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}
namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::geometry_stream {

inline constexpr std::string_view SHARD_READY_EVENT = "native-shard-ready";
inline constexpr std::string_view MIN_MESH_MS_ENV = "QUOVIX_CACHE_MIN_MESH_MS";
// A stream that meshed faster than this leaves no disk-cache entry: meshing again is as quick.
inline constexpr double DEFAULT_MIN_MESH_MS = 2000.0;
// The engine's job chunks: a small first one so that the first shard arrives early.
inline constexpr std::size_t FIRST_BATCH_JOBS = 128;
inline constexpr std::size_t BATCH_JOBS = 2048;

using Bytes = std::vector<std::uint8_t>;

struct CacheEntry {
    // Provisional while streaming (from the engine frame alone), final when done.
    std::optional<ModelCoordinates> coordinates;
    // One slot per shard so far; a slot holds its bytes until the page takes them.
    std::vector<std::optional<Bytes>> packed;
    std::vector<std::optional<Bytes>> instanced;
    // The disk-cache entry that holds this stream's complete shard set (a hit, or a miss once its
    // manifest is written): emptied slots are read again from there.
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> error;
    std::uint64_t total_meshes = 0; // engine jobs while a miss runs; meshes when done
    std::uint64_t total_vertices = 0;
    std::uint64_t total_triangles = 0;
    std::uint64_t ready_meshes = 0; // engine jobs done while a miss runs
    bool done = false;
    bool failed = false;

    // Which run made the entry, so a replaced stream's late updates touch nothing.
    std::uint64_t run = 0;
    // The window that started the stream; once it has closed, shard bytes are no longer kept.
    std::string window;
    bool window_closed = false;
    // The entry directory a running miss writes to (not yet usable for re-reads).
    std::optional<std::filesystem::path> writing;
    // Whether `directory` holds an instanced file beside every shard.
    bool instanced_on_disk = false;
};

struct StreamRegistry {
    std::mutex mutex;
    std::map<std::string, CacheEntry, std::less<>> entries;
};

// The process-wide registry (CACHE), created empty on first use; creating it tells the disk
// cache which entry directories the streams hold.
StreamRegistry& cache();

// Marks the stream failed with `message`, when an entry has that name.
void fail(std::string_view stream, std::string message);

// QUOVIX_CACHE_MIN_MESH_MS as a decimal number of milliseconds; 2,000 when unset or not one.
double min_mesh_ms();
double min_mesh_ms_from(std::optional<std::string_view> text);

// Runs one stream for the calling window: the reply is the StreamStats JSON object, or the
// stream's failure ("read error: ...", "mmap error: ...", or the path registry's refusal).
// Blocks until the model is meshed or replayed; every shard is announced before it returns.
std::expected<std::string, std::string> get_geometry_streaming_from_path(shell::App& app,
                                                                         std::string_view window,
                                                                         const std::string& path,
                                                                         const std::string& stream);

// The CacheStreamStatus JSON object, or nothing when no stream has that name.
std::optional<std::string> get_native_geometry_cache_stream_status(std::string_view stream);
// The CacheManifest JSON object, or nothing when no stream has that name or a running one has
// no coordinates yet.
std::optional<std::string> get_native_geometry_cache_manifest(std::string_view stream);
// One packed shard: handed out of memory once, then read from the disk entry if there is one.
std::expected<Bytes, std::string> get_native_geometry_cache_packed_shard(std::string_view stream,
                                                                         std::uint64_t index);
// One instanced blob (empty when the shard has none): handed out of memory once, then read from
// the disk entry when it keeps them.
std::expected<Bytes, std::string> get_native_instanced_shard(std::string_view stream,
                                                             std::uint64_t index);

// Drops the untaken shard bytes of the streams the window started (their counters stay), and
// keeps none of their later shards in memory.
void release_window_shards(std::string_view window);

// Registers the synchronous commands: the stream status, the manifest and the instanced blobs.
void register_commands(ipc::Dispatcher& dispatcher);

// The program is ending: running streams stop meshing at their next job chunk and fail with
// STREAM_STOPPED, leaving no cache entry behind, so the exit does not wait for the engine to
// finish a large model. Streams started afterwards stop at once.
void stop_streams();
inline constexpr std::string_view STREAM_STOPPED = "the program is closing";

namespace testing {
// Forgets every stream, and tells the disk cache again where to ask which directories the
// streams hold (a test of the disk cache may have replaced that).
void reset_streams();
// Lets streams run again after stop_streams().
void allow_streams();
} // namespace testing

} // namespace quovix::geometry_stream
