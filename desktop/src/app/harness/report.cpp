/*
 * Builds a check's JSON report and passes its text, ended by a newline, to the capture code's file
 * replacement.
 */
#include "app/harness/report.hpp"

#include "viewer/native_renderer/capture/capture.hpp"

#include <span>
#include <system_error>

namespace quovix::harness {

nlohmann::json failure_report(std::string_view message) {
    return {{"error", std::string(message)}, {"success", false}};
}

std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              const nlohmann::json& report) {
    std::error_code ec;
    // A bare file name such as report.json has no parent, so there is no folder to make.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // A folder that cannot be made shows as the write's own error.
    const std::string text = native_renderer::capture::report_text(report) + "\n";
    // The span only views the bytes, so text has to remain a named local until the call returns.
    return native_renderer::capture::replace_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace quovix::harness
