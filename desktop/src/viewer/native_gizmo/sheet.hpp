// The label sheet of the view cube and the axis triad: nine 64 x 64 cells of coverage, the six
// face labels of a language and the letters X, Y, Z, rendered on the CPU from the overlay's font
// at the labels' own weight.
#pragma once

#include "viewer/native_text/atlas.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_gizmo {

// The labels are set bolder than the overlay's text.
inline constexpr double SHEET_WEIGHT = 700;

// The built-in font (the overlay's bytes, not a copy) at SHEET_WEIGHT.
std::expected<native_text::Atlas, std::string> sheet_font();

// The text of cell `cell` (0-5 the face labels of `language`, 6-8 "X", "Y", "Z").
std::string_view cell_text(std::uint8_t language, int cell);

// Draws `text` into cell `cell` of `sheet` (SHEET_WIDTH x SHEET_HEIGHT bytes, row-major) at
// `size` pixels from descender to ascender, fitted to the widest label and centred; each texel
// keeps the larger of its old and new coverage, and nothing lands outside the cell.
void draw_cell(native_text::Atlas& font, std::vector<std::uint8_t>& sheet, int cell,
               std::string_view text, float size);

// The whole sheet of `language`, from a zeroed image.
std::vector<std::uint8_t> render_sheet(native_text::Atlas& font, std::uint8_t language);

} // namespace quovix::native_gizmo
