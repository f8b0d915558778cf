/*
 * Renders text into an 8-bit coverage image on the CPU, one cell at a time. render_sheet walks the
 * cells, cell_text picks each string and draw_cell measures it, fits it and merges its glyphs into
 * the sheet. The Atlas passed in supplies both the advances and the outlines, so measuring and
 * drawing agree.
 */
#include "viewer/native_gizmo/sheet.hpp"

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_text/font.hpp"

#include <algorithm>

namespace quovix::native_gizmo {

std::expected<native_text::Atlas, std::string> sheet_font() {
    return native_text::Atlas::from_bytes(native_text::font_bytes(), SHEET_WEIGHT);
}

std::string_view cell_text(std::uint8_t language, int cell) {
    static constexpr std::array<std::string_view, 3> LETTERS{"X", "Y", "Z"};
    if (cell >= 6 && cell < 9) return LETTERS[static_cast<std::size_t>(cell - 6)];
    // The letters are already handled, so this leaves 0-5 for the label lookup; -1 or 9 gives an
    // empty text.
    if (cell < 0 || cell >= 6) return {};
    return face_labels(language)[static_cast<std::size_t>(cell)];
}

void draw_cell(native_text::Atlas& font, std::vector<std::uint8_t>& sheet, int cell,
               std::string_view text, float size) {
    const std::vector<char32_t> characters = native_text::decode_utf8(text);
    std::vector<float> advances;
    advances.reserve(characters.size());
    for (const char32_t c : characters) advances.push_back(float(font.advance_units(c)));
    const native_text::FontMetrics& m = font.metrics();
    const float em = float(m.ascender - m.descender);
    const LabelFit fit = fit_label(advances, em, size);
    // Pixels per font unit after the fit: with an em of 2000 units and size 14, k is 0.007 and an
    // advance of 1000 units moves the pen 7 pixels plus the spacing.
    const double k = double(fit.size) / em;
    const double ascent = double(m.ascender) * k;

    // Cell 6 is column 2 of row 1, so its corner is at (128, 64).
    const int left = (cell % 4) * CELL;
    const int top = (cell / 4) * CELL;
    // Cell-relative, so a glyph's coverage can never reach a neighbouring cell.
    double pen = fit.pen_x;
    // Centres a height of 0.72 of the ascent in the cell. With an ascent of 11 the baseline is (64
    // + 7.92) / 2 = 35.96, which leaves 28.04 texels both above and below.
    const double baseline = (double(CELL) + 0.72 * ascent) / 2.0;
    std::vector<std::uint8_t> glyph(std::size_t{CELL} * CELL);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        std::fill(glyph.begin(), glyph.end(), std::uint8_t{0});
        if (font.draw_outline(characters[i], k, pen, baseline, glyph, CELL, CELL)) {
            for (int y = 0; y < CELL; ++y)
                for (int x = 0; x < CELL; ++x) {
                    std::uint8_t& texel =
                        sheet[std::size_t(top + y) * SHEET_WIDTH + std::size_t(left + x)];
                    texel = std::max(texel, glyph[std::size_t(y) * CELL + std::size_t(x)]);
                }
        }
        // Advances even when no outline was drawn, so the following glyphs keep the places the fit
        // gave them.
        pen += double(advances[i]) * k + double(fit.spacing);
    }
}

std::vector<std::uint8_t> render_sheet(native_text::Atlas& font, std::uint8_t language) {
    std::vector<std::uint8_t> sheet(std::size_t{SHEET_WIDTH} * SHEET_HEIGHT, 0);
    for (int cell = 0; cell < 9; ++cell)
        draw_cell(font, sheet, cell, cell_text(language, cell),
                  cell < 6 ? LABEL_SIZE : LETTER_SIZE);
    return sheet;
}

} // namespace quovix::native_gizmo
