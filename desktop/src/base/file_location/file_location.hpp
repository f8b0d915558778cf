// A location a file dialog or the page hands back, as a local path: plain paths and file URIs.
// Pure text work, no file is touched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::file_location {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The dialog's answer as a path: a plain path stays as it is; a file URI with an empty or
// "localhost" host is decoded; any other URI is an error.
std::expected<std::filesystem::path, std::string> path_from_location(std::string_view location);

} // namespace quovix::file_location
