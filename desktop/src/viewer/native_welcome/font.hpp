// A font face for the welcome lettering: glyph presence, advances and unhinted outlines in font
// units, read through the font library with an optional weight set on a variable font's "wght"
// axis. The font library stays inside font.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "viewer/native_welcome/extrude.hpp"

namespace quovix::native_welcome {

// The built-in face's weight.
inline constexpr double LETTERING_WEIGHT = 650;

class Face {
public:
    // Face 0 of `bytes` (which must outlive the face), with "wght" set to `weight` when given
    // and the font has that axis; none when the bytes do not parse as a font with outlines.
    static std::optional<Face> open(std::span<const unsigned char> bytes,
                                    std::optional<double> weight);

    Face(Face&&) noexcept;
    Face& operator=(Face&&) noexcept;
    ~Face();

    int units_per_em() const;
    bool has_glyph(char32_t character) const;
    // The horizontal advance in font units: 0 without a glyph or when the font gives none.
    double advance(char32_t character) const;
    // The glyph's contours flattened with `segments` pieces per curve (at least the minimums
    // of the collector); empty without a glyph or an outline.
    std::vector<Contour> outline(char32_t character, unsigned segments) const;

private:
    struct State;
    explicit Face(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace quovix::native_welcome
