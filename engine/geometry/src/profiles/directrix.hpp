// Directrix sampling: the 3D points of a swept solid's directrix, optionally restricted to a
// parameter range. Conics are trimmed by angle, lines and polylines by their own parameters,
// composite curves by the summed parameter spans of their members; every other curve is sampled
// whole. A profile processor's directrix method forwards here with its budget and quality.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <vector>

namespace tessik::geometry::profiles::directrix {

using tessellation::TessellationQuality;

// Sets `quality` to `requested` and `curve_budget` to the full visit budget first, so one caller
// can serve many directrices. Empty or inverted ranges give an empty list, not an error.
Result<std::vector<Vec3d>>
get_directrix_points(std::uint32_t& curve_budget, TessellationQuality& quality,
                     const core::DecodedEntity& curve, core::EntityDecoder& decoder, bool has_start,
                     bool has_end, double start, double end, TessellationQuality requested);

// An IfcCompositeCurve (or subtype) restricted to [start, end] of its members' summed spans;
// with any span unknown the range is ignored and the whole curve is sampled.
Result<std::vector<Vec3d>>
get_composite_curve_points_trimmed(std::uint32_t& curve_budget, TessellationQuality quality,
                                   const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                                   bool has_start, bool has_end, double start, double end);

} // namespace tessik::geometry::profiles::directrix
