/*
 * Stands in for a reader with a bare existence check on the path.
 */
#include "app/seams/scan_native.hpp"

#include "app/seams/record.hpp"

#include <filesystem>
#include <system_error>

namespace quovix::seams::scan_native {

std::expected<void, std::string> native_reader(const std::string& path) {
    record("scan_native::native_reader", path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    // A path that is merely absent leaves ec clear, so the message needs its error set here.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(path + ": " + ec.message());
}

} // namespace quovix::seams::scan_native
