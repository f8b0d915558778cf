// IFCZIP extraction cache. The engine only parses IFC text, so the single model inside an
// .ifczip archive is unpacked once into a cache directory named by the archive's key (canonical
// path, size, mtime) and reused for as long as the archive does not change.
//
// Two entry points, each with its own root under the user's cache folder: resolve_path
// ("<cache>/org.quovix.Desktop/ifczip"), through which every native consumer sees an archive as
// its extracted ".ifc" file, and the IPC command "extract_ifczip" (".../ifczip-page"), with which
// the page gets the extracted file before it reads the model. A cache folder, not the
// configuration folder: what is unpacked can be large and is always reproducible.
//
// An archive is an outside file, so unpacking is bounded: the declared size is capped, checked
// against the free space before anything is written, and enforced while inflating (a header may
// lie); a model that grows far more than IFC text ever does is unpacked only when the user agrees.
// The directories handed out by the two entry points are held (a shared lock on the directory)
// until the program ends; at the end and at the next start every directory no running instance
// holds is removed.
//
// Error texts all begin "ifczip: ". Safe from any thread.
#pragma once

#include "system/shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::ifczip {

// The largest declared uncompressed model size unpacked: 64 GiB.
inline constexpr std::uint64_t MAX_DECLARED_SIZE = 68'719'476'736;
// Cache directories kept besides the one just used, after each extraction.
inline constexpr std::size_t KEPT_OTHER_DIRS = 6;
// The marker whose modification time is a cache directory's last use.
inline constexpr std::string_view USED_MARKER = ".used";

// IFC text deflates about 3 to 12 times (the sample archives: 3.3 to 5.8), so a model that grows
// more than ASK_RATIO times is no plain IFC file: most likely padding or a deliberate bomb. Small
// ones are harmless and unpacked anyway; above ASK_MIN_SIZE such a model, and any model above
// ASK_SIZE, is unpacked only when the user agrees.
inline constexpr std::uint64_t ASK_RATIO = 100;
inline constexpr std::uint64_t ASK_MIN_SIZE = 64ULL << 20;
inline constexpr std::uint64_t ASK_SIZE = 8ULL << 30;
// Free space left on the cache's file system after unpacking, at the least: the larger of
// MIN_SPARE and a tenth of the model, so the log, the geometry cache and other programs still
// find room.
inline constexpr std::uint64_t MIN_SPARE = 128ULL << 20;

inline constexpr std::string_view NO_CACHE_DIR_ERROR =
    "ifczip: no cache folder (neither XDG_CACHE_HOME nor HOME is set)";

// The extraction roots: resolve_path's and the page command's. Nothing without a cache folder.
std::optional<std::filesystem::path> native_root();
std::optional<std::filesystem::path> page_root();

// A model that would grow suspiciously when unpacked, as the user is asked about it.
struct LargeUnpack {
    std::filesystem::path archive;
    std::string model;        // the entry's name inside the archive
    std::uint64_t packed = 0; // its compressed size
    std::uint64_t declared = 0;
};
// True when the user agrees to unpack. Without one installed (tests, no window) the answer is no.
using UnpackQuestion = std::function<bool(const LargeUnpack&)>;

// Whether unpacking `packed` bytes into `declared` needs the user's agreement.
bool needs_question(std::uint64_t packed, std::uint64_t declared);

// The question shown for `unpack` in the interface language `locale` ("de", "es", "fr", "pt",
// "ru" or "zh" exactly; anything else is English): title, a text with both sizes and the ratio,
// the accepting and the cancelling button.
shell::QuestionDialog large_unpack_question(const LargeUnpack& unpack, std::string_view locale);
// The question put to `app`'s user, in the hub's "locale", on the main loop while the calling
// worker waits; called on
// the main thread, which cannot wait for its own dialog, it answers no. `app` outlives calls.
UnpackQuestion ask_user(shell::App& app);
// Installs the question every entry point asks (an empty function: always no).
void set_unpack_question(UnpackQuestion question);

// True when the extension of `path` is "ifczip" in any letter case.
bool is_path(const std::filesystem::path& path);

// Non-archive paths are returned as given; an archive maps to its extracted model's path under
// native_root(), held until the end of the run. Extractions here are serialised (a second caller
// for the same archive waits for the first and then gets a cache hit); the question, when one is
// needed, is asked before that, so a caller waiting on the main thread cannot block it.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& path);

// Unpacks the archive's single IFC model into root/key/ (or finds it there) and returns its
// path. Only a complete file of the declared size ever appears under the model's name. A model
// needing a question is put to `ask` (the installed question in the first form); refused, or
// when the free space is short, nothing is written.
std::expected<std::filesystem::path, std::string>
extract_to_cache(const std::filesystem::path& root, const std::filesystem::path& archive);
std::expected<std::filesystem::path, std::string>
extract_to_cache(const std::filesystem::path& root, const std::filesystem::path& archive,
                 const UnpackQuestion& ask);

// 16 lower-case hex digits of FNV-1a 64 over "canonical path|size|mtime in ns".
std::expected<std::string, std::string> cache_key(const std::filesystem::path& archive);

// The entry name's final component with characters unsafe in file names replaced by "_", outer
// dots and spaces removed; "model.ifc" when nothing is left. Never names a folder or a path.
std::string safe_file_name(std::string_view entry_name);

// Marks `directory` as used now (its ".used" marker holds "1"). Failures are ignored.
void touch(const std::filesystem::path& directory);

// Touches `in_use`, then keeps the 6 most recently used other directories of `root` and deletes
// the rest, except those some instance holds. Failures are ignored.
void prune(const std::filesystem::path& root, const std::filesystem::path& in_use);

// Holds `directory` for the rest of the run (or until release_holds): no prune of any instance
// removes it. True when it is held.
bool hold(const std::filesystem::path& directory);
// Lets go of every directory this process holds.
void release_holds();
// Removes every directory of `root` that no instance holds and no extraction works in; how
// many it removed. For the end of a run and for the leftovers of one that was killed.
std::size_t prune_unheld(const std::filesystem::path& root);
// At the end of a run: release_holds, then prune_unheld on both roots.
void prune_at_exit();
// What the start's upkeep goes through: both roots, and the folders older versions unpacked
// into (the configuration folder's "ifczip", the data folder's "NORVEL/Quovix/ifczip"). Found
// on the calling thread, which reads the environment, so the upkeep's thread never does.
struct StartPrune {
    std::vector<std::filesystem::path> roots;
    std::vector<std::filesystem::path> old_roots;
};
StartPrune start_prune(const std::optional<std::filesystem::path>& config_dir);
// On a thread of its own at start: prune_unheld on every folder, and the old folders removed
// once nothing is left in them.
void prune_at_start(const StartPrune& folders);

// FNV-1a, 64 bits (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a_64(std::string_view bytes);

// Registers the body of "extract_ifczip".
void register_commands(ipc::Dispatcher& dispatcher);

namespace testing {
// The free bytes of the file system holding a folder, in place of statvfs; an empty function
// restores it. Returns the previous probe.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
FreeSpaceProbe set_free_space_probe(FreeSpaceProbe probe);
} // namespace testing

} // namespace quovix::ifczip
