// Bare edges of structural analysis models (IfcEdge, IfcEdgeCurve, IfcOrientedEdge as items):
// the edge resolved to a polyline through its vertex points or its curve, drawn as a flat
// ribbon 0.2 wide in the file's length unit so curve members and connections are visible.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::structural_edge {

using EdgePoints = std::vector<std::array<double, 3>>;

inline constexpr std::uint32_t EDGE_DEPTH_LIMIT = 64;
inline constexpr double RIBBON_HALF_WIDTH = 0.1;
// A sharp corner's mitre stops growing at this offset.
inline constexpr double MITRE_LIMIT = 0.4;

// The edge's points in walk order; an oriented edge with Orientation false reverses its
// element's. Bounded by depth and guarded by the visited set (ids entered, never removed).
Result<EdgePoints> resolve_edge_points(const core::DecodedEntity& edge,
                                       core::EntityDecoder& decoder,
                                       tessellation::TessellationQuality quality,
                                       std::uint32_t depth,
                                       std::unordered_set<std::uint32_t>& visited);

// EdgeStart (0) or EdgeEnd (1) of an edge as the point of its IfcVertexPoint.
Result<std::array<double, 3>> resolve_vertex_point(const core::DecodedEntity& edge,
                                                   std::size_t index, core::EntityDecoder& decoder);

// Two vertices per polyline vertex, offset across the polyline by a side vector carried with
// the least twist; closed polylines (first point repeated) join back. Degenerate polylines give
// an empty mesh.
Mesh ribbon_mesh(std::span<const std::array<double, 3>> points);

} // namespace tessik::geometry::structural_edge

namespace tessik::geometry::processors {

class IfcEdgeProcessor final : public router::processor::GeometryProcessor {
public:
    Result<structural_edge::EdgePoints> lower(const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder,
                                              tessellation::TessellationQuality quality);

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
