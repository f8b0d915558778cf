// The renderer checks' report files: one JSON object, two-space indentation, keys in ascending
// byte order, written whole once the outcome is known. The file appears complete or not at all:
// the text goes to a temporary ".part" file beside it, which is then renamed over the report.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::harness {

// A failed check's report: {"error": message, "success": false}.
nlohmann::json failure_report(std::string_view message);

// Creates the report's folder with its missing parents (0777 before the umask) and writes the
// report. The error is for tests and logs: a check ignores it, so a report that cannot be written
// changes neither the outcome nor the exit status.
std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              const nlohmann::json& report);

} // namespace quovix::harness
