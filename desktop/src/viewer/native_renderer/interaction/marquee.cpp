/*
 * Tracks a rectangle drag from press to release and decides which picked slots it selects. A press
 * starts the drag in marquee_event, motions move its current corner, and a long enough release
 * yields a MarqueeRelease with both the raw corners and the clamped pixel rectangle. The caller
 * picks with that rectangle and passes the slots to marquee_selection, which filters them by box
 * for a window drag.
 */
#include "viewer/native_renderer/interaction/marquee.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quovix::native_renderer::interaction {
namespace {

std::uint32_t to_pixel(float v) {
    // Written as a negation so that NaN also becomes 0; converting it, or an out-of-range value,
    // to an integer would be undefined.
    if (!(v > 0.0f)) return 0;
    // As a float the limit rounds up to 2^32, so >= stops every value that would not fit.
    if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

} // namespace

PixelRect clamp_rect(const Pixel& s, const Pixel& e, const Viewport& viewport) {
    // With a viewport from 100 to 500, a drag from x = 50 to 300 gives x0 = 100, x1 = 300 and a
    // width of 200.
    const std::uint32_t x0 = to_pixel(std::max(std::min(s[0], e[0]), viewport.left));
    const std::uint32_t y0 = to_pixel(std::max(std::min(s[1], e[1]), viewport.top));
    const std::uint32_t x1 = to_pixel(std::min(std::max(s[0], e[0]), viewport.right));
    const std::uint32_t y1 = to_pixel(std::min(std::max(s[1], e[1]), viewport.bottom));
    // A drag wholly outside the viewport leaves x1 below x0; the test gives 0 where the unsigned
    // subtraction would wrap.
    return {x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

void marquee_reset(MarqueeDrag& drag) {
    drag.mode = MarqueeMode::none;
}

MarqueeEffect marquee_event(MarqueeDrag& drag, const NativeInput::Event& event, bool alt_held,
                            const Viewport& viewport) {
    if (const auto* motion = std::get_if<NativeInput::Motion>(&event)) {
        if (drag.mode == MarqueeMode::none) return {};
        if (motion->left)
            drag.current = {motion->x, motion->y};
        else
            drag.mode = MarqueeMode::none; // the release went elsewhere
        return {.consumed = true, .release = std::nullopt};
    }
    const auto* button = std::get_if<NativeInput::Button>(&event);
    if (button == nullptr || button->button != 0) return {};
    const Pixel at{button->x, button->y};
    if (button->pressed) {
        // Additive and Alt are fixed here for the whole drag; key changes before the release have
        // no effect.
        drag = {at, at, button->additive, alt_held ? MarqueeMode::alt : MarqueeMode::plain};
        return {.consumed = true, .release = std::nullopt};
    }
    // Cleared before the checks below, so the drag is over whether or not it selects. The start
    // point stays readable.
    const MarqueeMode mode = std::exchange(drag.mode, MarqueeMode::none);
    if (mode == MarqueeMode::none) return {.consumed = true, .release = std::nullopt};
    const Pixel& s = drag.start;
    // Both axes must pass: a drag of 100 by 3 pixels selects nothing.
    if (!(std::fabs(at[0] - s[0]) > MARQUEE_MIN_DRAG && std::fabs(at[1] - s[1]) > MARQUEE_MIN_DRAG))
        return {.consumed = true, .release = std::nullopt};
    return {.consumed = true,
            .release = MarqueeRelease{s, at, clamp_rect(s, at, viewport), s[0] < at[0],
                                      drag.additive, mode == MarqueeMode::alt}};
}

bool box_enclosed(const Box& box, const Screen& screen, const Pixel& s, const Pixel& e) {
    const float y_low = std::min(s[1], e[1]);
    const float y_high = std::max(s[1], e[1]);
    // Bits 0, 1 and 2 of the counter choose the maximum in x, y and z: corner 5 is max x, min y,
    // max z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 1) ? box.max[0] : box.min[0], (corner & 2) ? box.max[1] : box.min[1],
                     (corner & 4) ? box.max[2] : box.min[2]};
        const std::optional<Pixel> pixel = screen.project(p);
        if (!pixel) return false;
        const auto [x, y] = *pixel;
        // x is not sorted as y is: s must lie left of e, which holds for window drags.
        if (!(x >= s[0] && x <= e[0] && y >= y_low && y <= y_high)) return false;
    }
    return true;
}

std::vector<std::uint32_t>
marquee_selection(const MarqueeRelease& release, const std::vector<std::uint32_t>& picked,
                  const std::function<std::optional<Box>(std::uint32_t)>& box_of,
                  const Screen& screen) {
    if (!release.window) return picked;
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t slot : picked) {
        const std::optional<Box> box = box_of(slot);
        // A slot without a known box cannot be shown to be enclosed, so it is dropped.
        if (box && box_enclosed(*box, screen, release.start, release.end)) kept.push_back(slot);
    }
    return kept;
}

} // namespace quovix::native_renderer::interaction
