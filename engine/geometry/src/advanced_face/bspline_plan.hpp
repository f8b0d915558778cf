// A B-spline surface record lowered to plain data, so its grid can be built in a later step.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessik::geometry::advanced_face::bspline_plan {

// Bounds that make a hostile surface fail before any of its points is read.
inline constexpr std::uint64_t MAX_SAMPLING_WORK = 500'000'000;

struct BSplinePlan {
    std::vector<std::vector<Vec3d>> control; // rows, already shifted by the lowering offset
    std::vector<double> u_knots;
    std::vector<double> v_knots;
    std::optional<std::vector<std::vector<double>>> weights;
    std::uint32_t u_degree = 3;
    std::uint32_t v_degree = 1;
    std::uint32_t u_segments = 0;
    std::uint32_t v_segments = 0;

    struct Grid {
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
    };
    // Never fails: knot vectors too short for the grid give empty lists.
    Grid evaluate() &&;
};

// Reads an IfcBSplineSurfaceWithKnots positionally. `weights` are the rational surface's
// WeightsData, read by the caller; `offset` is subtracted from every control point.
Result<BSplinePlan> lower_bspline(const core::DecodedEntity& surface, core::EntityDecoder& decoder,
                                  const std::vector<std::vector<double>>* weights,
                                  tessellation::TessellationQuality quality, Vec3d offset);

} // namespace tessik::geometry::advanced_face::bspline_plan
