// The screen overlay's records: text items in optional boxes and flat 2D shapes, in window
// pixels with linear RGBA colours. The frame composes them; the overlay text renderer draws
// them (glyph layout, box sizing and shape rasterisation are its business).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace quovix::native_renderer::native_text {

using Rgba = std::array<float, 4>;
using Vec2f = std::array<float, 2>;

struct TextItem {
    std::string text;
    Vec2f anchor{}; // fractions of the box: (0.5, 0.5) centres it on the position
    Rgba color{};
    Vec2f padding{}; // box padding, pixels
    bool boxed = false;
    Rgba box_color{};
    Vec2f position{};
    float size = 0;           // pixels
    float corner_radius = 0;  // pixels
    std::optional<Rgba> halo; // a one-pixel outline behind the glyphs
    bool operator==(const TextItem&) const = default;
};

struct Shape {
    enum class Kind : int { rectangle = 1, disc = 2, ring = 3, line = 4 };
    Kind kind = Kind::rectangle;
    float x = 0;
    float y = 0;
    // rectangle: width, height; disc: radius, unused; ring: outer and inner radius; line: the
    // other end.
    float a = 0;
    float b = 0;
    Rgba color{};
    float width = 0; // a line's width in pixels
    bool operator==(const Shape&) const = default;
};

} // namespace quovix::native_renderer::native_text
