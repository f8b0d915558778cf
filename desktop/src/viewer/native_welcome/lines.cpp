/*
 * Turns the welcome texts into a flat, top-to-bottom list of sized lines, measuring through a
 * callback so that no font is needed here. The viewport height picks a short or a tall set of
 * sizes; its width limits the title size and the length of a help row. Help texts are cut into
 * pieces and joined again greedily until the next piece would overflow.
 */
#include "viewer/native_welcome/lines.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_welcome {

namespace {

// Space between each side of the viewport and the text, in logical pixels.
constexpr float SIDE_MARGINS = 48.0f;
constexpr float NARROWEST = 100.0f;
constexpr float HELP_WIDTH = 660.0f;

// Words (split at spaces, empty pieces dropped) or, for a text without a space, its characters.
std::vector<std::string> pieces(std::string_view text, bool& spaced) {
    // One space anywhere switches the whole text to word pieces. An empty text gives no pieces.
    std::vector<std::string> out;
    spaced = text.find(' ') != std::string_view::npos;
    if (spaced) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string_view::npos) end = text.size();
            if (end > start) out.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    // Whole UTF-8 sequences: a lead byte and its continuation bytes stay together.
    for (std::size_t i = 0; i < text.size();) {
        // Starting at i + 1 guarantees progress even on a stray continuation byte.
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
        out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

} // namespace

std::vector<Line> lines(const Advance& advance, double units_per_em, float width, float height,
                        const HelpLines& help) {
    const bool short_view = height < SHORT_HEIGHT;
    const float available = std::max(width - SIDE_MARGINS, NARROWEST);
    const float title_cap = short_view ? 44.0f : 64.0f;
    // With 400 pixels available and a title 8 em wide, the size is 50, under the tall cap of 64. A
    // zero advance divides to infinity and so takes the cap; 0 / 0 is caught by the NaN test.
    const double fitted = double(available) / (advance(TITLE) / units_per_em);
    float title_size = title_cap;
    if (!std::isnan(fitted)) title_size = float(std::min(fitted, double(title_cap)));

    std::vector<Line> out;
    out.push_back({std::string(TITLE), title_size, 4.0f, true});
    out.push_back(
        {std::string(SUBTITLE), short_view ? 24.0f : 30.0f, short_view ? 18.0f : 30.0f, true});

    const float size = short_view ? 12.0f : 14.0f;
    const float limit = std::min(available, HELP_WIDTH);
    const auto wide = [&](std::string_view text) {
        return advance(text) * size / units_per_em > double(limit);
    };
    for (std::size_t h = 0; h < help.size(); ++h) {
        bool spaced = false;
        std::string current;
        for (const std::string& piece : pieces(help[h], spaced)) {
            if (current.empty()) {
                current = piece;
                continue;
            }
            std::string joined = current;
            if (spaced) joined += ' ';
            joined += piece;
            // An exact fit stays on the row; only a piece that overflows starts a new one.
            if (wide(joined)) {
                out.push_back({std::move(current), size, 0.0f, false});
                current = piece;
            } else {
                current = std::move(joined);
            }
        }
        // The last row of a text carries the gap; rows broken off before it have none. A text
        // without pieces still adds an empty row.
        out.push_back({std::move(current), size, h == 0 ? 12.0f : 4.0f, false});
    }
    return out;
}

} // namespace quovix::native_welcome
