// The geometry disk cache: one entry directory per model file and detail level under the root,
// holding the stream's packed shards ("shard_00000.bin", ...), its "manifest.json" (whose valid
// presence makes the entry usable) and ".accessed" (the last use, 16 bytes: nanoseconds since the
// epoch as a little-endian u128). Files are written under a ".tmp" name and renamed into place,
// so no reader sees a partly written file under its final name.
//
// Nothing here fails a stream: a missing root, an unreadable model, a directory or file that
// cannot be written, an invalid manifest all read as "no cache". Pruning and clearing skip the
// entry directories the stream registry holds, so a replay never loses its shards mid-fetch.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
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

__extension__ using u128 = unsigned __int128;

inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view MANIFEST_TMP_FILE = "manifest.json.tmp";
inline constexpr std::string_view ACCESSED_FILE = ".accessed";
inline constexpr std::uint64_t CACHE_VERSION = 1;
inline constexpr std::uint64_t MANIFEST_VERSION = 7;
// The budget of the prune at start-up and after each stream that wrote a manifest (4 GiB).
inline constexpr std::uint64_t DISK_CACHE_MAX_BYTES = 4294967296;
// The key samples at most this much of the model's head and of its tail.
inline constexpr std::size_t KEY_SAMPLE_BYTES = 65536;

inline constexpr std::string_view MAX_AGE_ENV = "QUOVIX_CACHE_MAX_AGE_DAYS";
inline constexpr std::chrono::seconds DEFAULT_MAX_AGE{2592000}; // 30 days
inline constexpr std::string_view TEST_CACHE_DIR_ENV = "QUOVIX_NATIVE_TEST_CACHE_DIR";

// --- the root ---------------------------------------------------------------------------------

// The root, resolved afresh: $QUOVIX_NATIVE_TEST_CACHE_DIR when QUOVIX_NATIVE_RENDERER or
// QUOVIX_NATIVE_SUN_PANEL_TEST is exactly "1" and the directory variable is set and not empty;
// else the user's data home joined with "NORVEL", "Quovix", "geometry"; nothing when no data
// home is known.
std::optional<std::filesystem::path> disk_cache_root(shell::App& app);

// DISK_CACHE_ROOT, the root resolved once at start-up: set at most once (the first resolved
// root wins); only the usage report reads it.
void init_disk_cache_root(shell::App& app);
std::optional<std::filesystem::path> disk_cache_root_at_start();

// --- the streaming detail ---------------------------------------------------------------------

// Detail indices as the engine's tessellation quality: 0 lowest .. 4 highest.
inline constexpr std::uint8_t DEFAULT_DETAIL = 2;
// "lowest" 0, "low" 1, "high" 3, "highest" 4, any other text 2; case does not matter.
std::uint8_t detail_index(std::string_view level);
// "lowest", "low", "medium", "high", "highest"; an index past 4 reads as "medium".
std::string_view detail_name(std::uint8_t index);
// Stores detail_index(level) as the streaming detail (under its mutex DETAIL); never fails.
void set_native_detail(std::string_view level);
// The streaming detail, initially 2.
std::uint8_t native_detail();
// Registers the synchronous command "set_native_detail" {level} (reply null).
void register_disk_cache_commands(ipc::Dispatcher& dispatcher);

// --- keys and files ---------------------------------------------------------------------------

// 16 lowercase hex digits: SipHash-1-3 (zero key) over the build fingerprint, file size and
// mtime, the detail name, up to 64 KiB of the head and, for files over 64 KiB, of the tail.
// Nothing if reading the metadata, opening, seeking or either read fails.
std::optional<std::string> disk_cache_key(const std::filesystem::path& model, std::uint8_t detail);

// entry/"shard_" + index zero-padded to at least 5 digits + ".bin".
std::filesystem::path shard_path(const std::filesystem::path& entry, std::uint32_t index);
// Writes the bytes under the shard's ".tmp" name, then renames it into place; the error of
// either step (the file-system's text).
std::expected<void, std::string> write_shard(const std::filesystem::path& entry,
                                             std::uint32_t index,
                                             std::span<const std::uint8_t> bytes);

// --- coordinates and manifest -----------------------------------------------------------------

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Vec3&) const = default;
};

// The model's frame as the front end receives it ("worldToBakedBasis", "originShift",
// "originShiftIfc", "meshCoordinateSpace", "siteTransform", "lengthUnitScale", "hasRtcOffset",
// "georeferencing").
struct ModelCoordinates {
    // Row-major, translation in elements 3, 7, 11; absent when no engine frame came.
    std::optional<std::array<double, 16>> world_to_baked_basis;
    Vec3 origin_shift;     // viewer frame (Y up)
    Vec3 origin_shift_ifc; // IFC frame (Z up)
    // "site_local", "model_rtc", "raw_ifc", or "baked" while streaming; null when absent.
    std::optional<std::string> mesh_coordinate_space;
    std::optional<std::vector<double>> site_transform;
    std::optional<double> length_unit_scale;
    bool has_rtc_offset = false;
    // The engine's georeferencing as one JSON object's text; null when absent.
    std::optional<std::string> georeferencing;
    bool operator==(const ModelCoordinates&) const = default;
};

// Compact JSON with keys in byte order, nested objects too (the manifest's form).
std::string coordinates_manifest_json(const ModelCoordinates& coordinates);
// Compact JSON with keys in the order listed above, the georeferencing object's as given (the
// command replies' form).
std::string coordinates_reply_json(const ModelCoordinates& coordinates);
// Reads either form; unknown keys are ignored. Nothing when it is not a valid ModelCoordinates.
std::optional<ModelCoordinates> parse_coordinates(std::string_view json_text);

// A manifest as written and as read back (version 1, manifest_version 7 are implied).
struct CachedManifest {
    std::optional<ModelCoordinates> coordinates; // absent when missing or invalid
    std::optional<std::string> diagnostics;      // compact JSON text; absent when missing or null
    std::uint64_t total_meshes = 0;
    std::uint64_t total_vertices = 0;
    std::uint64_t total_triangles = 0;
    std::uint32_t shard_count = 0;
    bool operator==(const CachedManifest&) const = default;
};

// The manifest's text: one compact JSON object, keys in byte order ("coordinates",
// "diagnostics", "manifest_version", "shard_count", "total_meshes", "total_triangles",
// "total_vertices", "version"); no coordinates write "coordinates" as null, no diagnostics null.
std::string manifest_json(const CachedManifest& manifest);
// Writes manifest_json under "manifest.json.tmp" and renames it to "manifest.json".
std::expected<void, std::string> write_manifest(const std::filesystem::path& entry,
                                                const CachedManifest& manifest);
// The entry's manifest when it is one JSON value with "version" 1, "manifest_version" 7, a
// non-negative integer "shard_count" whose shard files all exist as regular files, and
// non-negative integer totals; nothing otherwise.
std::optional<CachedManifest> read_manifest(const std::filesystem::path& entry);

// --- use, age and size ------------------------------------------------------------------------

// Writes ".accessed" with the time now; errors are dropped.
void touch_accessed(const std::filesystem::path& entry);
// ".accessed" when it holds exactly 16 bytes, else the modification time of "manifest.json",
// else 0 (an entry still being written).
u128 recency(const std::filesystem::path& entry);
// QUOVIX_CACHE_MAX_AGE_DAYS as whole days (unsigned decimal, an optional leading "+"), 30 days
// when unset or anything else.
std::chrono::seconds max_age();
std::chrono::seconds max_age_from(std::optional<std::string_view> days);
// Sum of the sizes of the directory's direct entries (not recursive; unreadable ones count 0).
std::uint64_t dir_size(const std::filesystem::path& directory);

struct DiskCacheUsage {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    bool operator==(const DiskCacheUsage&) const = default;
};
// The entries of DISK_CACHE_ROOT that hold a "manifest.json" file: their summed dir_size
// (saturating) and their count; (0, 0) when the root is unset or cannot be listed.
DiskCacheUsage disk_cache_usage();
DiskCacheUsage disk_cache_usage(const std::optional<std::filesystem::path>& root);

// The entry directories the stream registry holds now. The registry installs its provider;
// until it does, none are held. The provider is called without any lock of this module held.
using RegistryDirectories = std::function<std::vector<std::filesystem::path>()>;
void set_registry_directories_provider(RegistryDirectories provider);
std::vector<std::filesystem::path> registry_directories();

// Age pass (entries whose recency is not 0 and is older than max_age go), then size pass (while
// the rest exceed max_bytes, the least recent go first, recency 0 first of all). Entries the
// registry holds are never removed. Only a root that cannot be listed is an error.
std::expected<void, std::string> prune_disk_cache(const std::filesystem::path& root,
                                                  std::uint64_t max_bytes,
                                                  std::chrono::seconds max_age);
// Starts a thread that prunes the root (when it is an existing directory) with 4 GiB and
// max_age(); returns at once. The future is ready when that thread is done (at once without a
// root): start-up drops it, tests wait on it.
std::shared_future<void> prune_disk_cache_at_startup(shell::App& app);

// Removes the root's entry directories that the registry does not hold: all of them, or with
// `all` false only those whose recency is not 0 (entries still being written stay). Errors are
// dropped.
void clear_disk_cache(shell::App& app, bool all);
void clear_disk_cache_at(const std::filesystem::path& root, bool all);

// The cached entry of a model at the current detail: touched, its directory and shard count;
// nothing without a root, a key or a valid manifest.
struct CachedShards {
    std::filesystem::path directory;
    std::uint32_t shard_count = 0;
};
std::optional<CachedShards> cached_shards(shell::App& app, const std::filesystem::path& model);

namespace testing {
// Forgets DISK_CACHE_ROOT and sets the detail back to 2.
void reset_disk_cache_state();
} // namespace testing

} // namespace quovix::geometry_stream
