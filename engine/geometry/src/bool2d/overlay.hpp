// The one seam between the 2D booleans and the polygon clipping library. Nothing else includes
// the library's header, so the library can change without touching the boolean code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bool2d/bool2d.hpp"

namespace tessik::geometry::bool2d::overlay {

enum class Rule : std::uint8_t { Union, Difference, Intersection };
enum class Fill : std::uint8_t { NonZero, EvenOdd };

// The overlay of a subject and a clip path list, both read under `fill`, combined by `rule`.
// Shapes come in the library's order, each its outer ring first and then its holes.
// Coordinates go to the library's 64-bit integers scaled by one power of two for all operands,
// so that the conversion both ways loses only the bits below the finest step the largest
// coordinate allows. Nothing when a coordinate is not finite or the library fails.
std::optional<std::vector<Shape>> overlay(std::span<const Ring> subject, std::span<const Ring> clip,
                                          Rule rule, Fill fill);

} // namespace tessik::geometry::bool2d::overlay
