// The marquee: a left-button drag in marquee mode draws a rectangle; on release, dragged left to
// right only elements wholly inside count (window), right to left every element that shows in it
// (crossing). The drag state and the geometry are here; the renderer reads the picking pass and
// publishes the selection.
#pragma once

#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/interaction/screen.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quovix::native_renderer::interaction {

// A drag must move strictly more than this on both axes to select.
inline constexpr float MARQUEE_MIN_DRAG = 4.0f;

enum class MarqueeMode : std::uint8_t { plain = 0, alt = 1, none = 2 };

struct MarqueeDrag {
    Pixel start{};
    Pixel current{};
    bool additive = false;
    MarqueeMode mode = MarqueeMode::none;
};

// The picking rectangle, in whole pixels.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// A finished drag to turn into a selection.
struct MarqueeRelease {
    Pixel start{};
    Pixel end{};
    PixelRect rect;
    bool window = false; // left to right: enclosed elements only
    bool additive = false;
    bool alt = false;
};

struct MarqueeEffect {
    bool consumed = false;
    std::optional<MarqueeRelease> release;
};

// The viewport's usable rectangle, window pixels.
struct Viewport {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// The marquee's part of the pointer offering, in marquee mode with walking off. `alt_held` is
// the Alt key at the time of the event (read at a press).
MarqueeEffect marquee_event(MarqueeDrag& drag, const NativeInput::Event& event, bool alt_held,
                            const Viewport& viewport);
// The reset event: the drag is dropped and the event goes on.
void marquee_reset(MarqueeDrag& drag);

// The rectangle from s to e clamped to the viewport, in whole pixels (negative to 0).
PixelRect clamp_rect(const Pixel& s, const Pixel& e, const Viewport& viewport);

// Whether every corner of `box` projects and lands with x in [s.x, e.x] and y between s.y and
// e.y, bounds included.
bool box_enclosed(const Box& box, const Screen& screen, const Pixel& s, const Pixel& e);

// The selection of a finished drag from the slots the picking pass saw in its rectangle: all of
// them for a crossing selection; for a window selection only those whose box `box_of` knows
// and the window encloses.
std::vector<std::uint32_t>
marquee_selection(const MarqueeRelease& release, const std::vector<std::uint32_t>& picked,
                  const std::function<std::optional<Box>(std::uint32_t)>& box_of,
                  const Screen& screen);

} // namespace quovix::native_renderer::interaction
