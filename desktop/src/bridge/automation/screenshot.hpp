// The automation tool "screenshot": a capture of the native viewport, shrunk so that its longer
// side fits the size asked for, as base64 PNG text. The renderer is reached through a port that
// app/ installs; without one the renderer counts as not running.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::automation {

inline constexpr std::uint32_t DEFAULT_MAX_SIDE = 1568;
inline constexpr std::uint32_t MIN_MAX_SIDE = 64;
inline constexpr std::string_view RENDERER_NOT_RUNNING = "native renderer renderer is not running";

// Writes a PNG capture of the current view to `path` (ending in ".png"), or the renderer's
// message.
using CapturePort = std::function<std::expected<void, std::string>(const std::string& path)>;
void set_capture_port(CapturePort port);
CapturePort capture_port();

// The PNG itself when its longer side is at most `target`; else a box-filtered reduction whose
// longer side is `target`, in the decoded colour type at 8 bits per channel.
std::expected<std::vector<std::uint8_t>, std::string>
downscale_png(std::span<const std::uint8_t> png, std::uint32_t target);

// Captures into a fresh owner-only folder, reads and removes it, shrinks, encodes base64.
std::expected<std::string, std::string> automation_screenshot(std::optional<std::uint32_t> max_side);

std::string base64_encode(std::span<const std::uint8_t> bytes);

} // namespace quovix::automation
