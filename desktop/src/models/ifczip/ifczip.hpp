// IFCZIP extraction cache. The engine only parses IFC text, so the single model inside an
// .ifczip archive is unpacked once into a cache directory named by the archive's key (canonical
// path, size, mtime) and reused for as long as the archive does not change.
//
// Two entry points, each with its own root: resolve_path (the configuration folder + "ifczip"),
// through which every native consumer sees an archive as its extracted ".ifc" file, and the IPC
// command "extract_ifczip" (the data folder + "NORVEL/Quovix/ifczip"), with which the page gets
// the extracted file before it reads the model.
//
// Error texts all begin "ifczip: ". Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

inline constexpr std::string_view NO_CONFIG_DIR_ERROR = "ifczip: no application data directory";

// True when the extension of `path` is "ifczip" in any letter case.
bool is_path(const std::filesystem::path& path);

// Non-archive paths are returned as given; an archive maps to its extracted model's path under
// the configuration folder + "ifczip". Extractions here are serialised: a second caller for the
// same archive waits for the first and then gets a cache hit.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& path);

// Unpacks the archive's single IFC model into root/key/ (or finds it there) and returns its
// path. Only a complete file of the declared size ever appears under the model's name.
std::expected<std::filesystem::path, std::string>
extract_to_cache(const std::filesystem::path& root, const std::filesystem::path& archive);

// 16 lower-case hex digits of FNV-1a 64 over "canonical path|size|mtime in ns".
std::expected<std::string, std::string> cache_key(const std::filesystem::path& archive);

// The entry name's final component with characters unsafe in file names replaced by "_", outer
// dots and spaces removed; "model.ifc" when nothing is left. Never names a folder or a path.
std::string safe_file_name(std::string_view entry_name);

// Marks `directory` as used now (its ".used" marker holds "1"). Failures are ignored.
void touch(const std::filesystem::path& directory);

// Touches `in_use`, then keeps the 6 most recently used other directories of `root` and deletes
// the rest. Failures are ignored.
void prune(const std::filesystem::path& root, const std::filesystem::path& in_use);

// FNV-1a, 64 bits (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a_64(std::string_view bytes);

// Registers the body of "extract_ifczip".
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::ifczip
