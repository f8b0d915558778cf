// The render command dispatcher: what each RenderCommand does, on the renderer thread, against
// the renderer's operations (renderer_ops.hpp). The loop calls handle_command once per command
// taken from RENDER_TX. It owns the command, answers its reply channel if it has one (a
// refusal is an answer too), and otherwise turns a failure into a notice or a log line; it
// keeps no state of its own.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace quovix::native_renderer {

class RendererOps;

// Written after each entity command, for the self-checks and panels: the entity count when the
// command arrived, and the entity total after it.
extern std::atomic<std::uint64_t> ENTITY_COUNT_AT_COMMAND;
extern std::atomic<std::uint64_t> ENTITY_TOTAL;

namespace dispatch {

inline constexpr std::string_view SCREENSHOT_PENDING =
    "another native screenshot is already pending";
inline constexpr std::string_view BCF_CAPTURE_PENDING = "BCF capture already pending";
inline constexpr std::string_view POINT_CHECK_NEEDS_DATA =
    "Load a scan and BIM geometry before checking";
// A point cloud's resident memory: per point, and per chunk of points.
inline constexpr std::uint64_t POINT_BYTES = 20;
inline constexpr std::uint64_t CHUNK_BYTES = 64;
// The walking field of view while walking is off: 55 degrees.
inline constexpr float DEFAULT_WALK_FOV = 0.9599311f;

// Key codes the dispatcher reads.
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_F = 0x46;
inline constexpr std::uint16_t VK_G = 0x47;
inline constexpr std::uint16_t VK_Y = 0x59;
inline constexpr std::uint16_t VK_Z = 0x5A;

// The tool states of RendererOps::tool_state that the dispatcher tells apart.
inline constexpr std::uint8_t TOOL_SELECT = 0;
inline constexpr std::uint8_t TOOL_SECTION_PICK = 2;
inline constexpr std::uint8_t TOOL_MEASURE = 4;

// "native viewport is {w}x{h}, camera pose requires {w}x{h}".
std::string viewport_mismatch(std::uint32_t width, std::uint32_t height,
                              const CameraViewport& pose);

// Performs one command; true only for Shutdown, which ends the loop.
bool handle_command(RendererOps& renderer, RenderCommand command);

} // namespace dispatch
} // namespace quovix::native_renderer
