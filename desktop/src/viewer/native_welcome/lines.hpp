// The welcome scene's lines: sizes by viewport, the help lines wrapped to a width limit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/native_welcome/texts.hpp"

namespace quovix::native_welcome {

struct Line {
    std::string text;    // UTF-8
    float size = 0.0f;   // em size, logical pixels
    float gap = 0.0f;    // extra space below the line
    bool accent = false; // title style
    bool operator==(const Line&) const = default;
};

// Logical heights below this take the short sizes.
inline constexpr float SHORT_HEIGHT = 450.0f;

// The advance of a UTF-8 text in font units.
using Advance = std::function<double(std::string_view)>;

// The title, the subtitle and the wrapped help lines for a logical viewport `width` x `height`,
// measured with `advance` in a face of `units_per_em`. A help line that holds a space wraps
// between words, one without (Chinese) between characters; a single word wider than the limit
// stays whole on its line.
std::vector<Line> lines(const Advance& advance, double units_per_em, float width, float height,
                        const HelpLines& help);

} // namespace quovix::native_welcome
