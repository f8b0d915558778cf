// The page's reads of model files by path: a file's size, the whole file and a chunk of it. Each
// consults the path registry first, so a page reads only files the user picked, opened, gave at
// start or opened a setup listing; any other path is refused with the registry's text, naming
// it, before the file system is touched.
//
// Error texts carry the system's reason: "stat error: ", "read error: ", "seek error: ".
// Safe from any thread.
#pragma once

#include "bridge/ipc/invocation.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_files {

// The size in bytes; an ".ifczip" path is first resolved through the extraction cache, so it
// gives the size of the extracted model, and the cache's errors come back unchanged.
std::expected<std::uint64_t, std::string> ifc_file_size(const std::string& path);

// The whole file, read as given.
std::expected<ipc::Bytes, std::string> read_ifc_bytes(const std::string& path);

// At most `len` bytes from `offset`, read as given: fewer at the end of the file, none past it
// or when `len` is 0.
std::expected<ipc::Bytes, std::string> read_ifc_chunk(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t len);

// Registers the synchronous "ifc_file_size" (the two reads are asynchronous bodies).
void register_file_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_files
