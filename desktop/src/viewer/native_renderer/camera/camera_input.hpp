// The mouse navigation of the native viewport: drags orbit, pan or zoom by the user's bindings
// (hub key "input.mouse"), the wheel zooms (or pans or orbits), and in look mode (walking or
// flying) dragging turns the view while the wheel moves forward. The pointer's hover position is
// kept for the tools, and a plain left press and release becomes a click for picking.
// Pure: a plain value the renderer owns, used on the renderer thread only.
//
// The bindings: {"drag": {"left" | "middle" | "right": {modifier: action}}, "wheel":
// {modifier: action}}, modifier "none", "shift", "ctrl" or "ctrlShift"; drag actions "orbit",
// "pan", "zoom"; wheel actions "zoom", "panV", "panH", "orbitH", "orbitV". A missing object or
// key or a value that is not a string takes the default (left: orbit, Shift-left pan; middle and
// right: pan; wheel: zoom); any other string does nothing.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/camera/input.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quovix::native_renderer::camera {

// A left press and release within 4 pixels of each other on both axes.
inline constexpr float CLICK_SLOP_PX = 4.0f;

// A completed left click, waiting for the frame's pick (or tool) step; taking it empties it.
struct Click {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool additive = false; // Shift or Ctrl at the press or at the release
    bool operator==(const Click&) const = default;
};

struct CameraInput {
    // The whole "input.mouse" value; null (or JSON null) until the first one arrives.
    std::shared_ptr<const nlohmann::json> bindings;
    std::array<float, 2> press_position{};
    // 2: no left press pending; otherwise the pending press's additive flag (0 or 1).
    std::uint8_t press_state = 2;
    std::optional<Click> click;
    // The previous pointer position while a drag can continue.
    std::optional<std::array<float, 2>> last_position;
    std::optional<std::array<float, 2>> hover; // the last position over the viewport
    bool orbiting = false; // an orbit drag is on: the frame shows the orbit pivot
    bool left_down = false;
    bool middle_down = false;
    bool right_down = false;
    bool look_mode = false; // walking or flying: drags turn the head

    // Applies a pointer event (key events are ignored; FocusLost is the reset) to this state
    // and `camera`. `viewport_height` is the usable height in pixels. Returns the event's time
    // when a motion or wheel event changed the camera.
    std::optional<NativeInput::Clock::time_point> handle(Camera& camera, const NativeInput& event,
                                                         std::uint32_t viewport_height);
    // The pending click, leaving none.
    std::optional<Click> take_click();
};

} // namespace quovix::native_renderer::camera
