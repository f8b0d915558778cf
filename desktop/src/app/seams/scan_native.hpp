// Stand-in of the point-cloud reader the open queue asks about a point-cloud file before it
// registers it; app/ports installs it as the reader's port (models/scan_native/reader.hpp). The
// call is recorded in seams::calls() with the path as detail.
#pragma once

#include <expected>
#include <string>

namespace quovix::seams::scan_native {

// Opens a reader of the point cloud at `path` (closed when the result goes). Here: nothing is
// read; the file must exist.
std::expected<void, std::string> native_reader(const std::string& path);

} // namespace quovix::seams::scan_native
