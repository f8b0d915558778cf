/*
 * Turns a frame's shapes and text items into one triangle list in pixel coordinates. build_frame
 * resets a full atlas, then appends all shapes and after them all texts, so text lies on top. Text
 * is measured first and placed second: frame_block splits the lines and fixes the block's size and
 * origin, and push_text sets glyphs inside it. item_bounds goes through the same frame_block, so
 * reported bounds agree with what is drawn. The atlas is shared state: push_text may add glyphs to
 * it, while measuring only reads it.
 */
#include "viewer/native_text/overlay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <type_traits>

namespace quovix::native_text {

namespace {

// Turns atlas texels into uv; it has to agree with the atlas edge of 1024.
constexpr float texel = 1.0f / 1024.0f;
// Width in pixels of the soft edge around rounded rectangles, dots and rings.
constexpr float fringe = 0.75f;

// Keeps red, green and blue, so that a fringe interpolating towards this colour changes only in
// alpha and does not darken.
Rgba transparent(Rgba color) {
    color[3] = 0;
    return color;
}

// Untextured geometry samples inside the white block, away from its edges, so linear filtering
// sees only white texels.
Vec2f white_uv(const Atlas& atlas) {
    const auto [x, y] = atlas.white();
    // The block is 4 texels wide, so + 2 is its middle, two texels from each edge.
    return {float(x + 2) * texel, float(y + 2) * texel};
}

// The same point as white_uv, in texels and as a rectangle of no size: left equals right and top
// equals bottom, so all corners of a quad sample one spot.
Rect4 white_texels(const Atlas& atlas) {
    const auto [x, y] = atlas.white();
    return {float(x + 2), float(y + 2), float(x + 2), float(y + 2)};
}

void push(std::vector<TextVertex>& out, Vec2f p, Vec2f uv, const Rgba& color) {
    out.push_back({p, uv, color});
}

// The six vertices of an axis-aligned quad, triangles `(x, y) (x+w, y) (x+w, y+h)` and
// `(x, y) (x+w, y+h) (x, y+h)`, the texel rectangle mapped corner to corner.
void push_quad(std::vector<TextVertex>& out, Rect4 rect, Rect4 texels, const Rgba& color) {
    // The two Rect4 values are read differently: `rect` is a corner with a size, `texels` is four
    // edges.
    const auto [x, y, w, h] = rect;
    const auto [l, t, r, b] = texels;
    push(out, {x, y}, {l * texel, t * texel}, color);
    push(out, {x + w, y}, {r * texel, t * texel}, color);
    push(out, {x + w, y + h}, {r * texel, b * texel}, color);
    push(out, {x, y}, {l * texel, t * texel}, color);
    push(out, {x + w, y + h}, {r * texel, b * texel}, color);
    push(out, {x, y + h}, {l * texel, b * texel}, color);
}

// A line is a quad reaching half the width to each side, with hard edges and no extension past its
// ends. From (0, 0) to (10, 0) with width 4, `n` is (0, 1) and `o` is (0, 2), which gives corners
// at y = 2 and y = -2.
void push_line(std::vector<TextVertex>& out, const Shape::Line& line, Vec2f uv) {
    const float dx = line.to[0] - line.from[0];
    const float dy = line.to[1] - line.from[1];
    const float inverse = 1.0f / std::sqrt(dx * dx + dy * dy);
    Vec2f n{0, 0};
    // A line of no length makes `inverse` infinite. `n` then stays zero and the quad collapses
    // onto the line instead of filling the list with NaN positions.
    if (std::isfinite(inverse) && inverse > 0) n = {-dy * inverse, dx * inverse};
    const Vec2f o{n[0] * line.width * 0.5f, n[1] * line.width * 0.5f};
    const Vec2f fp{line.from[0] + o[0], line.from[1] + o[1]};
    const Vec2f fm{line.from[0] - o[0], line.from[1] - o[1]};
    const Vec2f tp{line.to[0] + o[0], line.to[1] + o[1]};
    const Vec2f tm{line.to[0] - o[0], line.to[1] - o[1]};
    for (const Vec2f& p : {fp, tp, tm, fp, tm, fm}) push(out, p, uv, line.color);
}

// Builds 32 segments of three bands each: the solid body, a fringe outside it and a fringe inside
// it. That is 18 vertices a segment and 576 a ring.
void push_ring(std::vector<TextVertex>& out, const Shape::Ring& ring, Vec2f uv) {
    const float outer = ring.radius;
    // A negative or NaN radius has no ring to draw.
    if (!(outer >= 0)) return;
    // NaN is replaced before the clamp because clamp would let it through. An inner radius of 0
    // gives a filled disc, and one above the outer radius is cut to it, leaving just the fringes.
    const float inner =
        std::clamp(std::isnan(ring.inner_radius) ? 0.0f : ring.inner_radius, 0.0f, outer);
    const float ro = outer + fringe;
    // The inner fringe stops at the centre. For an inner radius of 0 both of its edges meet there
    // and its triangles have no area.
    const float rj = std::max(inner - fringe, 0.0f);
    const Rgba full = ring.color;
    const Rgba clear = transparent(ring.color);
    auto at = [&](float r, float a) {
        return Vec2f{ring.centre[0] + r * std::cos(a), ring.centre[1] + r * std::sin(a)};
    };
    constexpr int segments = 32;
    for (int k = 0; k < segments; ++k) {
        const float a0 = float(k) * 2.0f * std::numbers::pi_v<float> / segments;
        const float a1 = float(k + 1) * 2.0f * std::numbers::pi_v<float> / segments;
        // Body band.
        push(out, at(inner, a0), uv, full);
        push(out, at(outer, a0), uv, full);
        push(out, at(outer, a1), uv, full);
        push(out, at(inner, a0), uv, full);
        push(out, at(outer, a1), uv, full);
        push(out, at(inner, a1), uv, full);
        // Outer fringe, fading outwards.
        push(out, at(outer, a0), uv, full);
        push(out, at(ro, a0), uv, clear);
        push(out, at(ro, a1), uv, clear);
        push(out, at(outer, a0), uv, full);
        push(out, at(ro, a1), uv, clear);
        push(out, at(outer, a1), uv, full);
        // Inner fringe, fading inwards.
        push(out, at(inner, a0), uv, full);
        push(out, at(rj, a0), uv, clear);
        push(out, at(rj, a1), uv, clear);
        push(out, at(inner, a0), uv, full);
        push(out, at(rj, a1), uv, clear);
        push(out, at(inner, a1), uv, full);
    }
}

// The block of an item: its integer size, the widest of its lines, its size and its rounded
// origin. `line_width` is asked for every line in order.
struct BlockFrame {
    std::uint16_t size = 0;
    std::size_t lines = 0;
    float largest = 0;
    float line_height = 0;
    Vec2f extent{};
    Vec2f origin{};
};

// Walks the text once, splitting at '\n'. Empty text still counts as one line, and a trailing '\n'
// adds an empty last line, so "a\n" is two lines high.
template <class LineWidthOf>
BlockFrame frame_block(const TextItem& item, LineWidthOf&& line_width) {
    BlockFrame block;
    block.size = pixel_size(item.size);
    const std::string_view text = item.text;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const float width = line_width(line, block.size);
        if (width > block.largest) block.largest = width; // NaN never compares greater
        ++block.lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    block.line_height = float(block.size) * 1.25f;
    block.extent = {block.largest + 2 * item.padding[0],
                    float(block.lines) * block.line_height + 2 * item.padding[1]};
    // The anchor says which point of the block lies on `position`. With x = 100, anchor 0.5 and
    // extent 45, the left edge is 100 - 22.5 = 77.5, rounded to 78. Rounding puts the box's top
    // left corner on a whole pixel.
    block.origin = {std::round(item.position[0] - item.anchor[0] * block.extent[0]),
                    std::round(item.position[1] - item.anchor[1] * block.extent[1])};
    return block;
}

// Adds each line's text and width, index for index. The texts are views into the item's string, so
// the item has to outlive the block and stay unchanged.
struct Block : BlockFrame {
    std::vector<std::string_view> line_texts;
    std::vector<float> widths;
};

Block lay_out_block(const TextItem& item, const Atlas& atlas) {
    Block block;
    // Assigns only the base part. The lambda fills the two vectors of the same object during the
    // call, and this assignment leaves them alone.
    static_cast<BlockFrame&>(block) =
        frame_block(item, [&](std::string_view line, std::uint16_t size) {
            const float width = atlas.measure(line, size).width;
            block.line_texts.push_back(line);
            block.widths.push_back(width);
            return width;
        });
    return block;
}

Rect4 bounds_of(const TextItem& item, const BlockFrame& block) {
    // The halo shifts glyph copies by one pixel, hence one pixel more of margin. An origin of 10
    // and an extent of 40 with a halo become 8 and 44.
    const float m = item.halo ? 2.0f : 1.0f;
    return {block.origin[0] - m, block.origin[1] - m, block.extent[0] + 2 * m,
            block.extent[1] + 2 * m};
}

} // namespace

std::uint16_t pixel_size(float size) {
    // The limits are applied before the cast, since converting a float outside the range of
    // uint16_t is undefined. 12.5 gives 13, and NaN or a negative size gives 4.
    const float rounded = std::round(size);
    if (!(rounded >= 4)) return 4; // NaN too
    if (rounded > 200) return 200;
    return static_cast<std::uint16_t>(rounded);
}

void push_rounded_rect(std::vector<TextVertex>& out, Rect4 rect, Rect4 texels, Rgba color,
                       float radius) {
    // Written as a negation so that a NaN radius also takes the plain quad, which has no fringe.
    if (!(radius >= 0.5f)) {
        push_quad(out, rect, texels, color);
        return;
    }
    const auto [x, y, w, h] = rect;
    // Corners may not overlap, so the radius is at most half the shorter side: a 20 x 10 rectangle
    // with radius 8 gets 5.
    const float r = std::min({radius, w * 0.5f, h * 0.5f});
    // Rounded shapes use the top left texel for every vertex, so `texels` should point into the
    // white block here; a glyph's rectangle would not be mapped across the shape.
    const Vec2f uv{texels[0] * texel, texels[1] * texel};
    const Rgba clear = transparent(color);
    constexpr float pi = std::numbers::pi_v<float>;
    // Corner centres with their starting angles, clockwise on screen from the top left. As y
    // points down, pi is left and 1.5 pi is up, so the first arc runs from the left edge to the
    // top edge.
    const std::array<std::array<float, 3>, 4> corners{{{x + r, y + r, pi},
                                                       {x + w - r, y + r, 1.5f * pi},
                                                       {x + w - r, y + h - r, 0.0f},
                                                       {x + r, y + h - r, 0.5f * pi}}};
    std::array<Vec2f, 20> points{};
    std::array<Vec2f, 20> directions{};
    std::size_t n = 0;
    for (const auto& [cx, cy, start] : corners) {
        // Five points in steps of 22.5 degrees cover the quarter turn with both ends included;
        // four corners fill the 20 slots exactly.
        for (int k = 0; k <= 4; ++k, ++n) {
            const float a = start + float(k) * pi / 8.0f;
            directions[n] = {std::cos(a), std::sin(a)};
            points[n] = {cx + r * directions[n][0], cy + r * directions[n][1]};
        }
    }
    const Vec2f centre{x + w * 0.5f, y + h * 0.5f};
    // Each perimeter edge gives one triangle to the centre and two for the fringe, 9 vertices and
    // 180 in all. The modulo closes the outline: at i = 20, point 19 is joined to point 0.
    for (std::size_t i = 1; i <= 20; ++i) {
        const Vec2f p = points[i - 1];
        const Vec2f q = points[i % 20];
        const Vec2f np = directions[i - 1];
        const Vec2f nq = directions[i % 20];
        const Vec2f po{p[0] + fringe * np[0], p[1] + fringe * np[1]};
        const Vec2f qo{q[0] + fringe * nq[0], q[1] + fringe * nq[1]};
        push(out, centre, uv, color);
        push(out, p, uv, color);
        push(out, q, uv, color);
        push(out, p, uv, color);
        push(out, po, uv, clear);
        push(out, qo, uv, clear);
        push(out, p, uv, color);
        push(out, qo, uv, clear);
        push(out, q, uv, color);
    }
}

static void push_shape_with(std::vector<TextVertex>& out, const Shape& shape, Vec2f uv,
                            Rect4 white) {
    // A dot is a square whose corner radius is half its side, which makes it a 20-point circle.
    // Below a radius of 0.5 it stays a plain square. The last branch takes rings, so a new kind of
    // shape needs its own branch.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Shape::Line>) {
                push_line(out, s, uv);
            } else if constexpr (std::is_same_v<S, Shape::Rect>) {
                push_rounded_rect(out, s.rect, white, s.color, 0);
            } else if constexpr (std::is_same_v<S, Shape::Dot>) {
                push_rounded_rect(
                    out,
                    {s.centre[0] - s.radius, s.centre[1] - s.radius, 2 * s.radius, 2 * s.radius},
                    white, s.color, s.radius);
            } else {
                push_ring(out, s, uv);
            }
        },
        shape.value);
}

void push_shape(std::vector<TextVertex>& out, const Shape& shape) {
    // The white block sits at the atlas origin for the atlas's whole life.
    push_shape_with(out, shape, {2 * texel, 2 * texel}, {2, 2, 2, 2});
}

void push_text(std::vector<TextVertex>& out, Atlas& atlas, GlyphUpload& upload,
               const TextItem& item) {
    const Block block = lay_out_block(item, atlas);
    const std::uint16_t s = block.size;
    if (item.background)
        push_rounded_rect(out, {block.origin[0], block.origin[1], block.extent[0], block.extent[1]},
                          white_texels(atlas), *item.background, item.radius);

    const double k = atlas.scale(s);
    const double ascent = atlas.metrics().ascender * k;
    const double descent = atlas.metrics().descender * k;
    // Centres the font's height in the line. With ascent 12, descent -4 and a line height of 20
    // this is 2, so the baseline lies 14 below the line's top and the descender ends 2 above its
    // bottom.
    const double half_leading = (descent - ascent + block.line_height) * 0.5;

    struct Quad {
        Rect4 rect;
        Rect4 texels;
    };
    // Quads are collected before any is emitted, because the halo needs all of them ahead of the
    // first coloured glyph.
    std::vector<Quad> quads;
    for (std::size_t i = 0; i < block.line_texts.size(); ++i) {
        // An empty line draws nothing but keeps its height, since the baseline is computed from
        // `i`.
        if (block.line_texts[i].empty()) continue;
        const double baseline = block.origin[1] + item.padding[1] + double(i) * block.line_height +
                                half_leading + ascent;
        // Lines are centred on the widest one: a line of 40 in a block whose largest is 60 starts
        // 10 further right.
        double pen = block.origin[0] + item.padding[0] + (block.largest - block.widths[i]) * 0.5;
        char32_t previous = 0;
        bool first = true;
        const std::string_view line = block.line_texts[i];
        // `at` is moved on by next_code_point; the loop has no step of its own.
        for (std::size_t at = 0; at < line.size();) {
            const char32_t character = next_code_point(line, at);
            // Kerning belongs to a pair of characters, so it is added before each one except the
            // first of a line.
            if (!first) pen += atlas.kern(previous, character, s);
            previous = character;
            first = false;
            const std::optional<Glyph> glyph = atlas.glyph(upload, character, s);
            if (!glyph) continue; // no room this frame: drawn after the next reset
            if (glyph->width != 0 && glyph->height != 0) {
                // Only the drawn position is rounded, so that bitmap texels fall on whole pixels.
                // `pen` keeps its fraction, and rounding errors do not add up along the line.
                const float gx = float(std::round(pen + glyph->offset[0]));
                const float gy = float(std::round(baseline + glyph->offset[1]));
                const float w = float(glyph->width);
                const float h = float(glyph->height);
                quads.push_back(
                    {{gx, gy, w, h},
                     {float(glyph->x), float(glyph->y), float(glyph->x) + w, float(glyph->y) + h}});
            }
            pen += glyph->advance;
        }
    }
    // All eight shifted copies of all glyphs come first. Done glyph by glyph, the halo of one
    // letter would cover the edge of its neighbour. With a halo a glyph takes 54 vertices instead
    // of 6.
    if (item.halo) {
        constexpr std::array<Vec2f, 8> offsets{
            {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};
        for (const Vec2f& o : offsets)
            for (const Quad& q : quads)
                push_quad(out, {q.rect[0] + o[0], q.rect[1] + o[1], q.rect[2], q.rect[3]}, q.texels,
                          *item.halo);
    }
    for (const Quad& q : quads) push_quad(out, q.rect, q.texels, item.color);
}

Rect4 item_bounds(const TextItem& item, const LineWidth& measure) {
    return bounds_of(item, frame_block(item, measure));
}

Rect4 item_bounds(const TextItem& item, const Atlas& atlas) {
    return bounds_of(item, frame_block(item, [&atlas](std::string_view line, std::uint16_t size) {
                         return atlas.measure(line, size).width;
                     }));
}

std::string format_millimetres(double metres) {
    // Rounds to tenths of a millimetre before the sign is looked at. -0.00001 m becomes -0.0,
    // which is not below zero, so it reads "0.0 mm" without a minus.
    const double v = std::round(metres * 1000.0 * 10.0) / 10.0;
    // Wide enough for any finite double written out in full.
    std::array<char, 400> buffer{};
    // The sign is left out here and put back at the end, so it does not count as a digit in the
    // grouping.
    const int written = std::snprintf(buffer.data(), buffer.size(), "%.1f", std::fabs(v));
    // snprintf returns a negative number on failure and the untruncated length otherwise; both are
    // brought into the buffer's range.
    const std::string digits(
        buffer.data(),
        std::clamp<std::size_t>(std::size_t(std::max(written, 0)), 0, buffer.size() - 1));
    const std::size_t dot = digits.find('.');
    const std::string whole = digits.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "0" : digits.substr(dot + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in "1234"
        // that is at i = 1, with three left.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    return std::string(v < 0 ? "-" : "") + grouped + "." + fraction + " mm";
}

std::vector<TextVertex> build_frame(Atlas& atlas, GlyphUpload& upload, std::uint32_t width,
                                    std::uint32_t height, ScissorRect scissor,
                                    std::span<const Shape> shapes,
                                    std::span<const TextItem> texts) {
    std::vector<TextVertex> out;
    build_frame(out, atlas, upload, width, height, scissor, shapes, texts);
    return out;
}

void build_frame(std::vector<TextVertex>& out, Atlas& atlas, GlyphUpload& upload,
                 std::uint32_t width, std::uint32_t height, ScissorRect scissor,
                 std::span<const Shape> shapes, std::span<const TextItem> texts) {
    // The reset has to come before any vertex is made: later on, vertices in `out` would already
    // hold uvs of glyphs the reset discards.
    if (atlas.full()) atlas.reset();
    out.clear();
    if (width == 0 || height == 0 || (shapes.empty() && texts.empty()) || scissor.width == 0 ||
        scissor.height == 0)
        return;
    const Vec2f uv = white_uv(atlas);
    const Rect4 white = white_texels(atlas);
    for (const Shape& shape : shapes) push_shape_with(out, shape, uv, white);
    for (const TextItem& item : texts) push_text(out, atlas, upload, item);
    // A multiple of 6, so no triangle or quad is cut.
    if (out.size() > max_text_vertices) out.resize(max_text_vertices);
}

// Needing 20,000 with room for 16,384 gives 32,768. Growing in powers of two keeps a slowly
// growing overlay from needing a new buffer every frame.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t needed) {
    if (needed <= capacity) return capacity;
    return std::bit_ceil(needed);
}

} // namespace quovix::native_text
