// Where replay files live and which belongs to which source: the directory "native-scans" in the
// configuration folder (or "scans" under QUOVIX_NATIVE_TEST_CACHE_DIR in test runs), files named
// by a content key (an XXH3-128 over the source's extension, size, modification time, the stride
// and three 64 KiB samples) and ".spc". Lookups hand over a validated reader or nothing; a file
// that fails is logged "native scan cache discarded: {path}: {error}" and removed. The working
// set keeps the files of loaded models from pruning and clearing.
//
// QUOVIX_NATIVE_CACHE exactly "0" turns the cache off (no lookups, no writes, no misses counted).
// Lock order: the shared prune lock (installed through set_prune_hooks) before WORKING_SET's.
#pragma once

#include "models/native_scan_cache/file.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quovix::native_scan_cache {

inline constexpr std::string_view LOG_TARGET = "app_lib::native_scan_cache";
inline constexpr std::string_view EXTENSION = "spc";

// Counted by the scan loader (hits, misses) and the commit step (sealed); read by dir_usage.
extern std::atomic<std::uint64_t> SCAN_HITS;
extern std::atomic<std::uint64_t> SCAN_MISSES;
extern std::atomic<std::uint64_t> SCAN_SEALED;

std::optional<std::filesystem::path> root();
// False when QUOVIX_NATIVE_CACHE is exactly "0".
bool switched_on();

// 32 lower-case hex digits; stride 0 counts as 1. The file's open, metadata and read errors
// are the result.
Result<std::string> content_key(const std::filesystem::path& source, std::uint64_t stride);
// The replay file a load of `source` at `stride` writes (in the cache directory).
std::optional<std::filesystem::path> replay_path(const std::filesystem::path& source,
                                                 std::uint64_t stride);

struct ScanReplay {
    ScanCacheReader reader;
    std::filesystem::path path;
    // The file holds every point while the caller asked for a larger stride: it thins itself.
    bool from_full_resolution = false;
};
// The stride's file, then (stride above 1) the full-resolution one.
std::optional<ScanReplay> open_for_replay(const std::filesystem::path& source,
                                          std::uint64_t stride);
// The header of the full-resolution file, when it opens; a failing file stays here.
std::optional<ScanCacheHeader> peek_header(const std::filesystem::path& source);

void protect(std::uint32_t model, const std::filesystem::path& path);
void release(std::uint32_t model);
void refresh_protected_size(std::uint32_t model, const std::filesystem::path& path);
// Each path once, with the largest size recorded for it.
std::map<std::filesystem::path, std::uint64_t> protected_entries();
// The file's modification time becomes now (pruning goes oldest first); errors are ignored.
void touch(const std::filesystem::path& path);

// What the geometry cache's shared upkeep lends this directory: its prune lock, the removal of
// pending files of dead processes, and the removal of entries of an extension except some.
struct PruneHooks {
    std::mutex* lock = nullptr;
    std::function<void(const std::filesystem::path&)> prune_abandoned;
    std::function<void(const std::filesystem::path&, std::string_view,
                       const std::set<std::filesystem::path>&)>
        clear_except;
};
void set_prune_hooks(PruneHooks hooks);

// Removes every replay file no loaded model uses, and abandoned pending files.
void clear_current();
// Removes the pending files that ended processes left.
void cleanup_abandoned_current();

struct ScanCacheUsage {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t protected_bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t sealed = 0;
};
ScanCacheUsage dir_usage();

namespace testing {
// An empty working set and zero counters.
void reset();
} // namespace testing

} // namespace quovix::native_scan_cache
