// Samples a swept solid's directrix as 3D points, optionally limited to a parameter range. How the
// range applies depends on the curve: as an angle for conics, as the native parameter for lines and
// polylines, over the members' parameter spans added up for composite curves; other curves ignore
// it and are sampled entire. Profile processors forward their directrix method here with their
// budget and quality.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <vector>

namespace tessik::geometry::profiles::directrix {

using tessellation::TessellationQuality;

// Resets `quality` to `requested` and `curve_budget` to a full visit budget on entry, so a single
// caller can sample many directrices in turn. A range that is empty or reversed yields no points
// rather than an error.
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
