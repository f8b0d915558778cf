// Where the GUI checks put their evidence: the folder QUOVIX_NATIVE_GUI_ARTIFACT_DIR names.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

// The folder, made with its missing parents; `missing` is the check's own text for an unset
// variable (nothing is made then). An empty value counts as unset.
std::expected<std::filesystem::path, std::string> artifact_dir(std::string_view missing);

// Writes `bytes` to `path` in place; the file system's text on failure.
CheckResult write_file(const std::filesystem::path& path, std::string_view bytes);

// `verification.json`: two-space indentation, keys in alphabetical order.
CheckResult write_verification(const std::filesystem::path& dir, const Json& fields);

} // namespace quovix::native_feedback
