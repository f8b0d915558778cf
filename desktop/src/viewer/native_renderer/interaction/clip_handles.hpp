// The clip box's six drag handles, one at the centre of each face, and the drag that moves a
// face along its axis. Pure state over the screen projection; the renderer sets the section's
// box from what a drag returns and publishes it to "native.tools".
#pragma once

#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/interaction/screen.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace quovix::native_renderer::interaction {

// A handle is taken when the pointer is closer than this, times the device scale factor.
inline constexpr float HANDLE_RADIUS = 12.0f;
// A dragged face stops this far from the opposite one.
inline constexpr float MIN_BOX_THICKNESS = 0.01f;

struct ClipHandle {
    unsigned axis = 0;     // 0 X, 1 Y, 2 Z
    Vec3 point{};          // the box centre with the axis coordinate on the face
    std::uint8_t side = 0; // 0 minimum face, 1 maximum face
    float screen_x = 0.0f;
    float screen_y = 0.0f;
    bool operator==(const ClipHandle&) const = default;
};

inline constexpr std::uint8_t NO_DRAG = 2;

struct ClipDrag {
    unsigned axis = 0;
    float press_x = 0.0f;
    float press_y = 0.0f;
    std::uint8_t side = NO_DRAG;
    Box box{}; // at the press
    bool active() const { return side != NO_DRAG; }
};

// The handles that project, per axis (X, then Y, then Z) the min handle before the max one.
std::vector<ClipHandle> clip_handles(const Box& box, const Screen& screen);

// The first handle in list order within HANDLE_RADIUS x scale of (x, y).
std::optional<ClipHandle> handle_at(const std::vector<ClipHandle>& handles, float x, float y,
                                    float scale);

// The box for the pointer at (x, y) during `drag`, from the press-time box so that it depends
// only on the total travel; none when the drag axis does not project.
std::optional<Box> dragged_box(const ClipDrag& drag, const Screen& screen, float x, float y);

// What one pointer event did to the handles.
struct ClipEffect {
    bool consumed = false;
    std::optional<Box> set_box; // the section's new clip box
    bool publish = false;       // publish with "box" copied (the drag ended)
};

// The handles' part of the pointer offering. `box` is the resolved clip box when one is active.
// The caller does not offer events while walking or while the markup tool is active; a reset
// is offered through `clip_reset`.
ClipEffect clip_event(ClipDrag& drag, const NativeInput::Event& event,
                      const std::optional<Box>& box, const Screen& screen, float scale);
ClipEffect clip_reset(ClipDrag& drag);

// "native.tools" with "resolvedBox" set to the box, and "box" too when `copy_box`.
void put_clip_box(nlohmann::json& tools, const Box& box, bool copy_box);

} // namespace quovix::native_renderer::interaction
