// The native geometry cache's directory: where its files live, which of them belong to loaded
// models (the working set, protected from pruning and clearing), and how files leave it: pruning
// to the size budget and age limit shared with the point-cloud scan cache, the start-up cleanup
// of abandoned pending files and of entries of older formats, and clearing on request.
//
// Callers: the IFC loader (protect, prune_shared_budget, touch after a replay, release when a
// replay is discarded, the counters), the commit thread (refresh_protected_size,
// prune_shared_budget, CACHE_SEALED), the renderer when it removes a model's data (release), the
// renderer settings (dir_usage, clear_current, prune_shared_budget after a budget change), the
// setup step after an update (clear_current), the start-up thread "native-cache-cleanup"
// (cleanup_abandoned_current), and the scan cache (prune_abandoned, clear_except, PRUNE_LOCK).
//
// Only names of the cache's own forms are ever deleted in bulk: an entry is 32 lowercase hex
// digits and ".ngc", a pending file "{pid}.{serial}.pending" (decimal digits). Links are never
// followed, counted or deleted. Every file-system error is swallowed: what cannot be listed,
// read or deleted is skipped.
//
// Lock order: PRUNE_LOCK before the working set's own mutex.
#pragma once

#include "viewer/native_geometry_cache/format.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace quovix::native_geometry_cache {

inline constexpr std::string_view ENTRY_EXTENSION = "ngc";
inline constexpr std::string_view SCAN_EXTENSION = "spc";
inline constexpr std::string_view PENDING_SUFFIX = ".pending";
inline constexpr std::string_view DIRECTORY_NAME = "native-geometry";
inline constexpr std::string_view TEST_CACHE_DIR_ENV = "QUOVIX_NATIVE_TEST_CACHE_DIR";
inline constexpr std::string_view RENDERER_ENV = "QUOVIX_NATIVE_RENDERER";
// Files older than this (whole seconds) go even within the budget, unless protected.
inline constexpr std::int64_t MAX_AGE_SECONDS = 2'592'000;

// Taken for the full duration of any prune, clear or start-up cleanup, for both caches.
extern std::mutex PRUNE_LOCK;

extern std::atomic<std::uint64_t> CACHE_HITS;
extern std::atomic<std::uint64_t> CACHE_MISSES;
extern std::atomic<std::uint64_t> CACHE_SEALED;

// $QUOVIX_NATIVE_TEST_CACHE_DIR when QUOVIX_NATIVE_RENDERER is "1" and it is set and not empty;
// else $XDG_CACHE_HOME (when absolute, else ~/.cache) joined with the application id and
// "native-geometry"; nothing when no cache folder is known (the cache is then off). Read afresh.
std::optional<std::filesystem::path> root();

// Whether `name` is a committed entry of `extension` ("ngc", "spc"): 32 lowercase hex digits,
// a dot and the extension.
bool is_entry_name(std::string_view name, std::string_view extension);
// The process id of a pending file's name "{pid}.{serial}.pending" (pid not 0, both decimal
// digits only, within u32 and u64); nothing for any other name.
std::optional<std::uint32_t> pending_pid(std::string_view name);

// The working set, by renderer model id.
// Records the model's cache file with its current size (0 when unreadable), replacing the
// model's earlier entry.
void protect(std::uint32_t model, const std::filesystem::path& path);
void release(std::uint32_t model);
// Sets the entry's size to the file's length (0 when unreadable), only when the model's entry
// names this same path.
void refresh_protected_size(std::uint32_t model, const std::filesystem::path& path);
// Each working-set path once, with the largest size recorded for it.
std::map<std::filesystem::path, std::uint64_t> protected_entries();

// Sets the file's modification time to now (it is neither created nor truncated); errors are
// ignored.
void touch(const std::filesystem::path& path);

// Prunes the geometry and scan caches against the stored budget (geometry_cache_gib GiB):
// while the total exceeds it, the oldest unprotected files go, then protected ones; within it,
// unprotected files older than MAX_AGE_SECONDS go. Logs "native cache: working set needs {} GiB,
// budget {} GiB; increase cache budget to retain open models" when the protected files alone
// exceed the budget.
void prune_shared_budget();

// False only when the process certainly no longer exists.
bool process_may_be_alive(std::uint32_t pid);
// Deletes the pending files in `directory` whose process no longer exists.
void prune_abandoned(const std::filesystem::path& directory);

// The start-up cleanup: abandoned pending files, and unprotected entries that begin with the
// magic of an older format ("QVXNGC01" to "QVXNGC03").
void cleanup_abandoned_current();
// Deletes every unprotected entry (pending files of live writers stay).
void clear_current();
// Deletes every entry of `extension` in `directory` whose path is not in `keep`.
void clear_except(const std::filesystem::path& directory, std::string_view extension,
                  const std::set<std::filesystem::path>& keep);

struct DirUsage {
    std::uint64_t bytes = 0; // entries' lengths, saturating
    std::uint64_t entries = 0;
    std::uint64_t protected_bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t sealed = 0;
};
// The figures of the settings display; takes no lock.
DirUsage dir_usage();

namespace testing {
// Empties the working set and sets the counters to 0.
void reset();
} // namespace testing

} // namespace quovix::native_geometry_cache
