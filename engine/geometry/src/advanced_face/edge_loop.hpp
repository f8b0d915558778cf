// IFC edge topology turned into plain point lists: one polyline per oriented edge, running the
// way its loop runs, and one point ring per IfcEdgeLoop. Coordinates are the file's raw values;
// callers apply placements, unit scales and offsets.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <optional>
#include <variant>
#include <vector>

namespace tessik::geometry::advanced_face::edge_loop {

using PointList = std::vector<Vec3d>;

// The edge has no usable end vertices.
struct NoVertices {
    bool operator==(const NoVertices&) const = default;
};
// A curve the edge references cannot be read or sampled.
struct CurveRefused {
    bool operator==(const CurveRefused&) const = default;
};
// The points run from the oriented start vertex to the oriented end vertex, both included (the
// end vertex's exact coordinates); at least one point.
using EdgeSampling = std::variant<PointList, NoVertices, CurveRefused>;

// The ring of an IfcEdgeLoop: each edge's points without its last one, so shared vertices occur
// once and the first point is not repeated at the end. None when any edge fails.
std::optional<PointList> extract_edge_loop_points(const core::DecodedEntity& loop,
                                                  core::EntityDecoder& decoder,
                                                  tessellation::TessellationQuality quality);

// The rings of all edge-loop bounds of a face, concatenated. A loop that does not resolve
// refuses the face (its type noted) rather than leaving a boundary out.
Result<PointList> extract_edge_loop_points_for_bounds(const core::DecodedEntity& face,
                                                      core::EntityDecoder& decoder,
                                                      tessellation::TessellationQuality quality);

// One IfcEdge or IfcEdgeCurve sampled in the direction given by `orientation` (the oriented
// edge's Orientation) and the edge's SameSense.
EdgeSampling sample_edge_curve_points_or_refuse(const core::DecodedEntity& edge, bool orientation,
                                                core::EntityDecoder& decoder,
                                                tessellation::TessellationQuality quality);

// A curve's own point list turned to run from `start` (the nearer end; `forward` decides a tie,
// and decides alone without a start) and stripped of its last point, which the caller replaces
// by the exact end vertex. None for fewer than two points.
std::optional<PointList> orient_and_trim_edge_polyline(PointList points, std::optional<Vec3d> start,
                                                       bool forward);

} // namespace tessik::geometry::advanced_face::edge_loop
