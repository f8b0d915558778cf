// Stand-in for the scripted capture's settings, which the camera and capture module owns: no
// capture is requested unless a test says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quovix::seams::capture {

// The output path of a scripted capture.
std::optional<std::string> capture_path();
// The viewport size (width, height in physical pixels) a scripted capture asks for.
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size();

// Tests.
void set_capture_path(std::optional<std::string> path);
void set_capture_viewport_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

} // namespace quovix::seams::capture
