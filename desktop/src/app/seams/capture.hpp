// The scripted capture's settings as the window start-up and layout read them: the capture
// module's once-read switches (native_renderer/capture/capture.hpp), which a test may override.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quovix::seams::capture {

// The output path of a scripted capture (QUOVIX_NATIVE_RENDERER_CAPTURE).
std::optional<std::string> capture_path();
// The viewport size (width, height in physical pixels) a scripted capture asks for.
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size();

// Tests: the value given (none included) replaces the environment's until reset.
void set_capture_path(std::optional<std::string> path);
void set_capture_viewport_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
// Back to the environment's readings.
void reset();

} // namespace quovix::seams::capture
