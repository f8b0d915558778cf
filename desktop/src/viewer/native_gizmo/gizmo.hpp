// The view cube and the axis triad drawn in the viewport's bottom corners: their placement, the
// view-projection they are seen through, the cube face under a pointer, the face labels of each
// user interface language and the fit of a label into its 64 x 64 sheet cell. Pure values and
// functions; the GPU drawing builds on them.
//
// Face indices, shared by the geometry, the label cells and the hit test: 0 front (-Y),
// 1 back (+Y), 2 right (+X), 3 left (-X), 4 top (+Z), 5 bottom (-Z).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quovix::native_gizmo {

using Mat4 = std::array<float, 16>; // column-major, acting on column vectors

// The languages of the face labels, as `set_locale` stores them.
enum Language : std::uint8_t {
    ENGLISH = 0,
    SPANISH = 1,
    RUSSIAN = 2,
    FRENCH = 3,
    PORTUGUESE = 4,
    GERMAN = 5,
    CHINESE = 6,
};

// The language of a user interface language code: "es", "ru", "fr", "pt", "de", "zh"; anything
// else (including "en" and codes that are not exactly two bytes) is English.
Language language_of(std::string_view code);
// Stores the language of `code` for the renderer thread to read; safe from any thread.
void set_locale(std::string_view code);
// The stored language; values of 7 or more (never stored) read as English.
Language locale();
// The six face labels of `language` in face order; Chinese and unknown values give English.
const std::array<std::string_view, 6>& face_labels(std::uint8_t language);

// A square in pixels of the render target: top-left corner and side.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f;
    bool operator==(const Rect&) const = default;
};

struct Placement {
    Rect cube;  // bottom right
    Rect triad; // bottom left
    bool operator==(const Placement&) const = default;
};

// Side round(76 x scale) and margin round(12 x scale) inside the viewport area's left, right and
// bottom edges. The renderer draws there and the dispatcher hit-tests there: both call this.
Placement placement(float left, float right, float bottom, float scale);

// The widgets' view-projection: an eye 11.7 from the origin at (yaw, pitch), the camera's own up
// (so straight top and bottom views stay defined), 18.4 degrees of vertical field, aspect 1,
// near 1, far 20, depth 0..1.
Mat4 widget_matrix(float yaw, float pitch);

// The cube face under pixel (px, py), given in the same pixel space as `cube`: none outside the
// square or where the ray misses the cube.
std::optional<std::uint8_t> face_at(const Rect& cube, float yaw, float pitch, float px, float py);

// A label's layout in its cell, at the pixel size (descender to ascender) it is drawn with.
struct LabelFit {
    float size = 0.0f;    // after the fit
    float spacing = 0.0f; // after every glyph, 0.04 x size
    float width = 0.0f;   // advances plus spacings, the last spacing included
    float pen_x = 0.0f;   // the first glyph's pen position from the cell's left edge
};
// `advances` are the glyphs' horizontal advances in font units, `em` the font's ascender minus
// descender in the same units. A label wider than 60 texels is scaled down to 60; a narrower
// one keeps `size`. Either way it is centred in the 64-texel cell.
LabelFit fit_label(std::span<const float> advances, float em, float size);

// Sheet layout: 64-texel cells in 4 columns and 3 rows; cells 0-5 the face labels, 6-8 the
// axis letters; label size 14, letter size 30, widest label 60.
inline constexpr int SHEET_WIDTH = 256;
inline constexpr int SHEET_HEIGHT = 192;
inline constexpr int CELL = 64;
inline constexpr float LABEL_SIZE = 14.0f;
inline constexpr float LETTER_SIZE = 30.0f;
inline constexpr float MAX_LABEL_WIDTH = 60.0f;

// The widgets' vertex: position, uv in the face or letter quad, a screen offset in logical
// pixels (letters only) and the kind (0-5 faces, 6-8 the X, Y, Z bars, 9-11 their letters).
struct Vertex {
    std::array<float, 3> position{};
    std::array<float, 2> uv{};
    std::array<float, 2> offset{};
    std::uint32_t kind = 0;
    bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 32);

// The cube [-1, 1]^3, two triangles a face, each label upright from outside.
std::array<Vertex, 36> cube_vertices();
// Three bars 0..1.4 along each axis, 0.15 thick, and a 22 x 22 logical-pixel letter quad at 1.7.
std::array<Vertex, 126> triad_vertices();

// The widgets' uniform block as the shader reads it (208 bytes, uniform-buffer alignment).
// Colours are linear RGBA with straight alpha.
struct Uniforms {
    Mat4 view_projection{};
    std::array<float, 2> pixel_to_clip{};
    std::uint32_t hover = 0; // the hovered face, or NO_HOVER
    std::uint32_t sheet_columns = 4;
    std::array<float, 4> fill{};
    std::array<float, 4> border{};
    std::array<float, 4> text{};
    std::array<float, 4> hover_fill{};
    std::array<float, 4> axis_x{};
    std::array<float, 4> axis_y{};
    std::array<float, 4> axis_z{};
    std::uint32_t sheet_rows = 3;
    std::array<std::uint32_t, 3> padding{};
};
static_assert(sizeof(Uniforms) == 208);
static_assert(offsetof(Uniforms, fill) == 80 && offsetof(Uniforms, sheet_rows) == 192);
inline constexpr std::uint32_t NO_HOVER = 0xFFFFFFFFu;

// The uniforms of one frame: the widget matrix, 2 x scale / cube side pixels to clip, the hovered
// face and the colours of the dark or the light appearance.
Uniforms uniforms(float yaw, float pitch, float scale, float cube_size,
                  std::optional<std::uint8_t> hover, bool dark);

} // namespace quovix::native_gizmo
