// B-spline edge curves of advanced faces: parsing a curve record into plain data and sampling
// it between an edge's vertices (the far end left to the caller) or whole.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tessik::geometry::advanced_face::curves {

inline constexpr std::uint32_t MAX_CURVE_DEGREE = 64;
inline constexpr std::size_t MAX_CURVE_CONTROL_POINTS = 8192;

// Raised on this thread when a curve passes the degree or control-point cap, so the item can
// report that it was drawn coarser than its record; the sampler never clears it.
extern thread_local bool CURVE_CAPPED;

struct BSplineCurve {
    std::vector<Vec3d> control;
    std::vector<double> knots; // expanded
    std::optional<std::vector<double>> weights;
    std::uint32_t degree = 0;
};

// A curve that cannot be drawn but need not fail its edge (the edge becomes straight).
struct Unusable {};
// A curve referenced but unreadable: the edge's caller refuses.
struct Refused {};
using ParsedCurve = std::variant<BSplineCurve, Unusable, Refused>;

ParsedCurve parse_bspline_curve(const core::DecodedEntity& curve, core::EntityDecoder& decoder);

struct CurveKnots {
    std::vector<std::int64_t> multiplicities;
    std::vector<double> knots;
};
// None when neither layout has matching lists; refused (as the variant's second alternative)
// when an entry does not read.
std::variant<std::optional<CurveKnots>, Refused> parse_curve_knots(const core::DecodedEntity& e);
std::optional<std::vector<double>> parse_curve_weights(const core::DecodedEntity& e,
                                                       std::size_t control_points);

// The vertex's point (attribute 0 must reference a readable point); none on any failure.
std::optional<Vec3d> extract_vertex_coords(const core::DecodedEntity& vertex,
                                           core::EntityDecoder& decoder);

// The entity an optional attribute names: absent for no attribute or a value that is not a
// reference, the decoder's error when the reference does not decode.
core::Result<std::optional<core::DecodedEntity>> resolve_present(const core::AttributeValue* value,
                                                                 core::EntityDecoder& decoder);

// The last numeric value of a trimming select, in the basis curve's own parameter units.
std::optional<double> read_trim_parameter(const core::AttributeValue& trim);
std::optional<std::pair<double, double>> trim_parameter_range(const core::DecodedEntity& trimmed);

// Starts at `first` and stops short of the far end, which the caller appends.
std::vector<Vec3d> sample_between(const BSplineCurve& curve, Vec3d first, bool forward,
                                  std::optional<std::pair<double, double>> range,
                                  tessellation::TessellationQuality quality);

std::optional<std::vector<Vec3d>>
sample_bspline_edge_curve_range(const core::DecodedEntity& curve, Vec3d start, bool forward,
                                std::optional<std::pair<double, double>> range,
                                core::EntityDecoder& decoder,
                                tessellation::TessellationQuality quality);

std::optional<std::vector<Vec3d>>
sample_bspline_curve_polyline(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                              tessellation::TessellationQuality quality);

} // namespace tessik::geometry::advanced_face::curves
