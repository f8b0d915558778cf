// What the viewport makes of the markup document: the per-size widths and text boxes, the item
// under the pointer (the select tool's hit test) and the 2D overlay lines of every item and the
// draft. Pure over a projection from scene points to window pixels, so it runs without a GPU.
#pragma once

#include "viewer/native_markup/markup.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_markup {

using Pixel = std::array<float, 2>;
// A scene point's window pixel, or none when it does not project (behind the eye, outside the
// depth range).
using Project = std::function<std::optional<Pixel>(const Vec3&)>;

// Pixel sizes at a device scale factor of 1, by the item's size text.
struct Sizes {
    float line = 0.0f;        // line width
    float halo = 0.0f;        // selection halo width
    float pick = 0.0f;        // pick tolerance of a line
    float font = 0.0f;        // text font size (pick box)
    float line_height = 0.0f; // text line height (pick box)
    bool operator==(const Sizes&) const = default;
};
// "s" small, "l" large, any other text medium.
Sizes sizes(std::string_view size);

// The select halo drawn under the selected item.
inline constexpr Rgba HALO_COLOR = {0.1f, 0.4f, 1.0f, 0.35f};

// A text note's pick box from its anchor pixel: x from ax, y from ay (right and bottom open).
struct NoteBox {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};
NoteBox note_box(const Item& item, Pixel anchor, float scale);

// The id of the topmost committed item under pixel `at` (the draft is never hit), or none.
std::optional<std::string> hit_item(const Document& document, Pixel at, const Project& project,
                                    float scale);

struct Line {
    float width = 0.0f;
    Pixel from{};
    Pixel to{};
    Rgba color{};
    bool operator==(const Line&) const = default;
};
// The items in order, then the draft: per segment whose ends both project, the selected item's
// halo first, then the line in the item's colour.
std::vector<Line> overlay_lines(const Document& document, const Project& project, float scale);

} // namespace quovix::native_markup
