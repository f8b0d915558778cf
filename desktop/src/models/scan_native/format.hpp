// The point-cloud formats the program reads, and their detection from a file name. Only the
// name is looked at: the readers themselves check the bytes.
#pragma once

#include <optional>
#include <string_view>

namespace quovix::scan_native {

enum class ScanFormat { las, laz, e57, pts, xyz, ply, pcd };

// The format's lower-case name ("las", ..., "pcd"), as it travels over IPC.
std::string_view name(ScanFormat format);

// The format named by the extension of `path` (the text after the last "." of its final
// component), compared ASCII-case-insensitively: "las", "laz", "e57", "pts", "xyz", "ply",
// "pcd", and "asc", which is read as xyz. No format when the final component has no "." or only
// a leading one (a dot file), when the extension is not valid UTF-8, or for any other extension.
std::optional<ScanFormat> format_for_path(std::string_view path);

// The extension of `path` as format_for_path reads it, or none. Shared with the launch filters,
// which read extensions the same way.
std::optional<std::string_view> extension_of(std::string_view path);

} // namespace quovix::scan_native
