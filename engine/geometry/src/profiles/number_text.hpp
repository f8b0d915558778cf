// How numbers are printed in profile and extrusion messages: plain decimal, never exponent
// notation, with the fewest digits that round-trip to the same f64 (0.5, 12, -3, 0.00001).
#pragma once

#include <string>

namespace tessik::geometry::profiles::number_text {

std::string plain(double value);

} // namespace tessik::geometry::profiles::number_text
