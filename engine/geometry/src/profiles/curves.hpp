// Curve sampling over decoded IFC records: two dispatchers producing 2D or 3D points for any curve,
// and readers for the simple curve types they route to. Profile processors forward their curve
// methods here with their own curve budget and tessellation quality.
//
// Curve records nest (composite members name parent curves, trimmed curves a basis curve), so both
// dispatchers recurse with a depth limit of 50 and spend from one visit budget shared by everything
// a processor samples. A self-referencing composite stops at the depth limit and a broad shallow
// graph at the budget; neither can hang. Points are returned in the curve's own frame: placements
// that are part of the curve records are applied, outer ones are not.
#pragma once

#include "profiles/curves_2d.hpp"
#include "profiles/curves_3d.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::profiles::curves {

using tessellation::TessellationQuality;

// Depth 50 is still sampled, 51 fails.
inline constexpr std::uint32_t CURVE_DEPTH_LIMIT = 50;
// Curve visits a processor allows per top-level call (and per directrix).
inline constexpr std::uint32_t CURVE_VISIT_BUDGET = 100000;

// A curve sampled into 2D points. Every call that passes the depth test costs one unit of
// `curve_budget`; the 2D dispatch covers circles, ellipses, composite curves, indexed
// poly-curves, lines, polylines and trimmed curves, and refuses every other type by name.
Result<std::vector<Vec2d>> process_curve_with_depth(std::uint32_t& curve_budget,
                                                    TessellationQuality quality,
                                                    const core::DecodedEntity& curve,
                                                    core::EntityDecoder& decoder,
                                                    std::uint32_t depth);

// A curve sampled into 3D points: circles (closed), gradient curves (as their base curve),
// composite curves with IfcCurveSegment members, indexed poly-curves, lines, polylines and
// trimmed curves; every other type goes to the 2D dispatch (a second visit) with z = 0.
Result<std::vector<Vec3d>> get_curve_points_with_depth(std::uint32_t& curve_budget,
                                                       TessellationQuality quality,
                                                       const core::DecodedEntity& curve,
                                                       core::EntityDecoder& decoder,
                                                       std::uint32_t depth);

// The members of an IfcCompositeCurve (or a gradient curve's own segments) joined in 3D, at the
// caller's depth (no visit of its own).
Result<std::vector<Vec3d>> process_composite_curve_3d_with_depth(std::uint32_t& curve_budget,
                                                                 TessellationQuality quality,
                                                                 const core::DecodedEntity& curve,
                                                                 core::EntityDecoder& decoder,
                                                                 std::uint32_t depth);

// An IfcTrimmedCurve in 2D at the caller's depth: conics trimmed by angle or point, lines by the
// trimmed-line reader, every other basis sampled whole one level deeper (trims ignored).
Result<std::vector<Vec2d>> process_trimmed_curve_with_depth(std::uint32_t& curve_budget,
                                                            TessellationQuality quality,
                                                            const core::DecodedEntity& trimmed,
                                                            core::EntityDecoder& decoder,
                                                            std::uint32_t depth);

// ---- readers of single records (no visits, no depth)

// The 2D placement of a conic whose Position is the first attribute; identity without one.
Result<curves_2d::Placement2D> get_placement_2d(std::span<const core::AttributeValue> attributes,
                                                core::EntityDecoder& decoder);

// One IfcTrimmingSelect list in 2D: parameters (IFCPARAMETERVALUE or other numeric values) and
// points (read with the decoder's point reader).
Result<curves_2d::TrimSelect> extract_trim_select(const core::AttributeValue* trim,
                                                  bool prefer_cartesian,
                                                  core::EntityDecoder& decoder);

// IfcIndexedPolyCurve over an IfcCartesianPointList2D (rows of two numbers; malformed rows
// skipped) in 2D, or over a 2D or 3D point list of exact row widths in 3D.
Result<std::vector<Vec2d>> indexed_poly_curve_2d(TessellationQuality quality,
                                                 const core::DecodedEntity& curve,
                                                 core::EntityDecoder& decoder);
Result<std::vector<Vec3d>> indexed_poly_curve_3d(TessellationQuality quality,
                                                 const core::DecodedEntity& curve,
                                                 core::EntityDecoder& decoder);

// The translation and first two matrix columns of a conic's Position.
Result<curves_3d::ConicFrame>
read_conic_placement_3d(std::span<const core::AttributeValue> attributes,
                        core::EntityDecoder& decoder);

// A full IfcCircle in 3D, closed; "Circle missing Radius" without a radius.
Result<std::vector<Vec3d>> process_circle_3d(TessellationQuality quality,
                                             const core::DecodedEntity& circle,
                                             core::EntityDecoder& decoder);

// [O + t0 V, O + t1 V] of an IfcLine read leniently.
Result<std::vector<Vec3d>> get_line_points_3d(const core::DecodedEntity& line,
                                              core::EntityDecoder& decoder, double t0, double t1);

// The points of an IfcPolyline in order, duplicates kept.
Result<std::vector<Vec3d>> process_polyline_3d(std::span<const core::AttributeValue> attributes,
                                               core::EntityDecoder& decoder);

// An IfcPolyline trimmed by parameter (0 at the first point, one per edge).
Result<std::vector<Vec3d>> get_polyline_points_trimmed(const core::DecodedEntity& polyline,
                                                       core::EntityDecoder& decoder,
                                                       std::optional<double> start,
                                                       std::optional<double> end);

// An IfcTrimmedCurve over an IfcLine: its two end points.
Result<std::vector<Vec3d>> process_trimmed_line_3d(const core::DecodedEntity& trimmed,
                                                   const core::DecodedEntity& basis,
                                                   core::EntityDecoder& decoder);

// 3D IfcTrimmedCurve on an IfcCircle or IfcEllipse. If the exact circle decoding fails, the
// angle-based path still draws it.
Result<std::vector<Vec3d>> process_trimmed_conic_3d(TessellationQuality quality,
                                                    const core::DecodedEntity& trimmed,
                                                    const core::DecodedEntity& basis,
                                                    core::EntityDecoder& decoder);
Result<std::vector<Vec3d>>
process_trimmed_ellipse_3d(TessellationQuality quality,
                           std::span<const core::AttributeValue> trimmed_attributes,
                           const core::DecodedEntity& basis, core::EntityDecoder& decoder);

// The angle of one trim on a conic in 3D; none without a trim.
Result<std::optional<double>> trim_to_angle_3d(const core::AttributeValue* trim,
                                               bool prefer_cartesian,
                                               const curves_3d::ConicFrame& frame, double a,
                                               double b, double angle_factor,
                                               core::EntityDecoder& decoder);

// The elliptic arc from `start` to `end` with the chord-height count in the decoder's units.
std::vector<Vec3d> sample_conic_arc_3d(TessellationQuality quality,
                                       const curves_3d::ConicFrame& frame, double a, double b,
                                       double start, double end, core::EntityDecoder& decoder);

} // namespace tessik::geometry::profiles::curves
