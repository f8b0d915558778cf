/*
 * Turns a clip box into handles on the screen, and a drag of one handle into new boxes. A press
 * that hits a handle fills ClipDrag, each motion derives a box from that stored state, and the
 * release goes through clip_reset, which ends the drag and asks for publishing. The caller owns
 * the ClipDrag between events and has to apply the returned ClipEffect itself.
 */
#include "viewer/native_renderer/interaction/clip_handles.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::interaction {

std::vector<ClipHandle> clip_handles(const Box& box, const Screen& screen) {
    std::vector<ClipHandle> handles;
    const Vec3 centre{(box.min[0] + box.max[0]) * 0.5f, (box.min[1] + box.max[1]) * 0.5f,
                      (box.min[2] + box.max[2]) * 0.5f};
    for (unsigned axis = 0; axis < 3; ++axis) {
        for (std::uint8_t side = 0; side < 2; ++side) {
            Vec3 point = centre;
            point[axis] = side == 0 ? box.min[axis] : box.max[axis];
            // A face centre that does not project gets no handle, so the list can be shorter than
            // six and an index does not identify a face; axis and side do.
            if (const std::optional<Pixel> pixel = screen.project(point))
                handles.push_back({axis, point, side, (*pixel)[0], (*pixel)[1]});
        }
    }
    return handles;
}

std::optional<ClipHandle> handle_at(const std::vector<ClipHandle>& handles, float x, float y,
                                    float scale) {
    const float radius = HANDLE_RADIUS * scale;
    for (const ClipHandle& h : handles)
        if (std::hypot(h.screen_x - x, h.screen_y - y) < radius) return h;
    return std::nullopt;
}

std::optional<Box> dragged_box(const ClipDrag& drag, const Screen& screen, float x, float y) {
    const Box& b = drag.box;
    const Vec3 c{(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f,
                 (b.min[2] + b.max[2]) * 0.5f};
    // A second point one unit further along the axis shows which way, and how far, that unit runs
    // on the screen.
    Vec3 ce = c;
    ce[drag.axis] += 1.0f;
    const std::optional<Pixel> pc = screen.project(c);
    const std::optional<Pixel> pe = screen.project(ce);
    if (!pc || !pe) return std::nullopt;
    // Pixels per metre along the axis, and the pointer's travel in metres along it.
    const float vx = (*pe)[0] - (*pc)[0];
    const float vy = (*pe)[1] - (*pc)[1];
    // Projects the travel onto the axis's screen vector: with (vx, vy) = (50, 0) and a travel of
    // (100, 30), t = 5000 / 2500 = 2. The 0.01 floor keeps the division finite when the axis
    // points almost at the viewer and both points land on nearly the same pixel.
    const float t =
        ((x - drag.press_x) * vx + (y - drag.press_y) * vy) / std::max(vx * vx + vy * vy, 0.01f);
    Box moved = b;
    const unsigned a = drag.axis;
    // Only the held face moves. With a minimum of 0, a maximum of 3 and t = -5, the maximum stops
    // at 0.01 instead of crossing over.
    if (drag.side == 1)
        moved.max[a] = std::max(b.max[a] + t, b.min[a] + MIN_BOX_THICKNESS);
    else
        moved.min[a] = std::min(b.min[a] + t, b.max[a] - MIN_BOX_THICKNESS);
    return moved;
}

ClipEffect clip_event(ClipDrag& drag, const NativeInput::Event& event,
                      const std::optional<Box>& box, const Screen& screen, float scale) {
    if (const auto* button = std::get_if<NativeInput::Button>(&event)) {
        if (button->button != 0) return {};
        if (button->pressed) {
            if (!box) return {};
            const std::optional<ClipHandle> handle =
                handle_at(clip_handles(*box, screen), button->x, button->y, scale);
            if (!handle) return {};
            drag = ClipDrag{handle->axis, button->x, button->y, handle->side, *box};
            return {.consumed = true, .set_box = std::nullopt, .publish = false};
        }
        // A release with no drag active comes back unconsumed, so the event stays free for others.
        return clip_reset(drag);
    }
    if (const auto* motion = std::get_if<NativeInput::Motion>(&event)) {
        if (!drag.active()) return {};
        // The motion is consumed even when dragged_box returns none; the section then keeps its
        // last box.
        return {.consumed = true,
                .set_box = dragged_box(drag, screen, motion->x, motion->y),
                .publish = false};
    }
    return {};
}

ClipEffect clip_reset(ClipDrag& drag) {
    if (!drag.active()) return {};
    // The side alone marks a drag as active; the other fields go stale until the next press
    // overwrites them. A second reset therefore publishes nothing.
    drag.side = NO_DRAG;
    return {.consumed = true, .set_box = std::nullopt, .publish = true};
}

void put_clip_box(nlohmann::json& tools, const Box& box, bool copy_box) {
    // The shape is [[min x, min y, min z], [max x, max y, max z]].
    const nlohmann::json value = nlohmann::json::array(
        {{box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}});
    tools["resolvedBox"] = value;
    if (copy_box) tools["box"] = value;
}

} // namespace quovix::native_renderer::interaction
