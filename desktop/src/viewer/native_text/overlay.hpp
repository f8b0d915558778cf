// The text overlay's CPU side: shapes and text items of one frame turned into one list of
// textured vertices in target pixels (origin top-left, y down), drawn with the glyph atlas in a
// single call. Untextured geometry samples the atlas's white block.
#pragma once

#include "viewer/native_text/atlas.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::native_text {

using Vec2f = std::array<float, 2>;
using Rgba = std::array<float, 4>;
using Rect4 = std::array<float, 4>; // x, y, width, height or left, top, right, bottom

struct TextVertex {
    Vec2f position{};
    Vec2f uv{}; // atlas texels / 1024
    Rgba color{};
    bool operator==(const TextVertex&) const = default;
};
static_assert(sizeof(TextVertex) == 32);

struct Shape {
    struct Line {
        float width = 0;
        Vec2f from{};
        Vec2f to{};
        Rgba color{};
    };
    struct Rect {
        Rect4 rect{};
        Rgba color{};
    };
    struct Dot {
        Vec2f centre{};
        float radius = 0;
        Rgba color{};
    };
    struct Ring {
        Vec2f centre{};
        float radius = 0;
        float inner_radius = 0;
        Rgba color{};
    };
    std::variant<Line, Rect, Dot, Ring> value;
};

struct TextItem {
    std::string text; // '\n' separates lines
    Vec2f position{};
    Vec2f anchor{}; // the block's point on `position`, as fractions of its size
    float size = 0; // pixels from descender to ascender
    Rgba color{};
    Vec2f padding{};
    std::optional<Rgba> background;
    std::optional<Rgba> halo; // one-pixel outline behind the glyphs
    float radius = 0;         // background corner radius
};

struct ScissorRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::size_t max_text_vertices = 3'000'000;
inline constexpr std::uint64_t initial_vertex_capacity = 16'384;

// The integer pixel size an item is drawn at: rounded half away from zero, clamped to 4..200.
std::uint16_t pixel_size(float size);

// Filled rectangle; with radius >= 0.5 rounded corners of 20 perimeter points and a 0.75 px
// fringe that fades to transparent.
void push_rounded_rect(std::vector<TextVertex>& out, Rect4 rect, Rect4 texels, Rgba color,
                       float radius);
void push_shape(std::vector<TextVertex>& out, const Shape& shape);
// Background box, halo copies, then glyphs; newly met glyphs are rasterised into the atlas.
void push_text(std::vector<TextVertex>& out, Atlas& atlas, GlyphUpload& upload,
               const TextItem& item);

// The width of one line at an integer pixel size (the atlas's `measure`).
using LineWidth = std::function<float(std::string_view, std::uint16_t)>;
// The item's block on screen grown by 1 px each side (2 px with a halo).
Rect4 item_bounds(const TextItem& item, const LineWidth& measure);
Rect4 item_bounds(const TextItem& item, const Atlas& atlas);

// A length label: millimetres with one decimal and "," between thousands, e.g. "1,234.5 mm".
std::string format_millimetres(double metres);

// One frame's vertices (the atlas is reset first when full, even for a frame that draws
// nothing); empty when nothing is to be drawn. Cut to `max_text_vertices`.
std::vector<TextVertex> build_frame(Atlas& atlas, GlyphUpload& upload, std::uint32_t width,
                                    std::uint32_t height, ScissorRect scissor,
                                    std::span<const Shape> shapes, std::span<const TextItem> texts);
// The same into `out`, which is emptied first and keeps its storage: a frame after a crowded one
// touches no fresh memory.
void build_frame(std::vector<TextVertex>& out, Atlas& atlas, GlyphUpload& upload,
                 std::uint32_t width, std::uint32_t height, ScissorRect scissor,
                 std::span<const Shape> shapes, std::span<const TextItem> texts);
// The vertex buffer's capacity for `needed` vertices: unchanged when it suffices, else the
// smallest power of two not below `needed`; it never shrinks.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t needed);

} // namespace quovix::native_text
