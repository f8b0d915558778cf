// IfcAdvancedBrep (and the outer shell of IfcAdvancedBrepWithVoids): a shell of IfcAdvancedFaces,
// each lowered on its own into a face plan and meshed in face order; and a free-standing
// IfcBSplineSurfaceWithKnots or IfcRationalBSplineSurfaceWithKnots meshed whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "advanced_face/plan.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::processors::advanced_plan {

// One face of the shell: no plan when the face could not be decoded or lowered.
struct FaceEntry {
    std::optional<advanced_face::plan::FacePlan> plan;
    std::uint32_t face_id = 0;
    // The express ids of the edges its edge loops run along, sorted (repeated for a seam edge):
    // faces that list one edge are neighbours in the shell.
    std::vector<std::uint32_t> edges;
};

} // namespace tessik::geometry::processors::advanced_plan

namespace tessik::geometry::program::construct {

struct AdvancedBrepPlan {
    std::vector<processors::advanced_plan::FaceEntry> faces;
    // The faces' positions are already relative to the lowering offset.
    bool in_rtc_frame = false;

    // Never fails: faces whose evaluation fails or gives nothing are left out.
    Mesh evaluate() &&;
};

struct BSplineSurfacePlan {
    advanced_face::bspline_plan::BSplinePlan grid;
    bool in_rtc_frame = false;

    Result<Mesh> evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using program::construct::AdvancedBrepPlan;
using program::construct::BSplineSurfacePlan;
using tessellation::TessellationQuality;

namespace advanced_plan {

using Offset3 = std::array<double, 3>;

// Fails with "AdvancedBrep missing Outer shell", "Failed to resolve Outer shell", the shell's
// decoding error, "ClosedShell missing CfsFaces" or "Expected face list". A face that does not
// decode is noted as a refused IfcAdvancedFace; one whose lowering fails is left without a plan.
Result<AdvancedBrepPlan> lower_brep(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                                    TessellationQuality quality,
                                    const std::optional<Offset3>& offset);

// The rational type needs WeightsData of finite positive weights ("RationalBSplineSurface
// WeightsData is missing or malformed"); the B-spline lowering's errors pass through.
Result<BSplineSurfacePlan> lower_bspline_surface(const core::DecodedEntity& entity,
                                                 core::EntityDecoder& decoder,
                                                 TessellationQuality quality,
                                                 const std::optional<Offset3>& offset);

// Seams closer than this fraction of the item's box diagonal are taken for one edge. It covers the
// B-spline grids' end rows, which stop 1e-6 of a parameter short of their domain's end, on knot
// domains down to about a tenth of the surface's extent, and stays far below any feature a
// B-rep would model at that scale.
inline constexpr double SEAM_TOLERANCE = 1e-5;

// Two samplings of one curved edge by neighbouring faces are taken for one edge where a vertex of
// one lies within this fraction of the other's chord length from that chord (the sagitta of a
// chord over 60 degrees of arc is about 0.13 of its length).
inline constexpr double CURVED_SEAM_RATIO = 0.2;

// Which face each vertex range of an item mesh came from and the edges each face runs along.
struct SeamFaces {
    std::vector<std::uint32_t> first_vertex; // ascending, one per face
    std::vector<std::vector<std::uint32_t>> edges;

    // The face of a vertex: the last face whose range starts at or before it.
    std::size_t face_of(std::uint32_t vertex) const;
    // Different faces that list a common edge, or one face that lists an edge twice.
    bool neighbours(std::size_t f, std::size_t g) const;
};

// Closes the cracks between independently meshed faces: the vertices of open edges (edges not
// used equally often each way, by exact position) within the tolerance of one another take one
// position, triangles this collapses are dropped, and every open edge is split at the open-edge
// vertices lying on it within the tolerance. Faces' inner vertices never move; a mesh without
// open edges is left as it is. With the faces, what stays open is then tried as curved seams:
// an open edge is split at the open-edge vertices of neighbouring faces within the curved-seam
// ratio of its length.
void close_seams(Mesh& mesh, const SeamFaces* faces = nullptr);

// Appends a face's triangles to the item mesh, its indices counted from the mesh's vertex count.
void append_face(Mesh& mesh, const advanced_face::plan::FaceTriangles& face);

} // namespace advanced_plan

class AdvancedBrepProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, TessellationQuality quality) override;
    std::optional<Result<Mesh>>
    process_in_rtc_frame(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, TessellationQuality quality,
                         const router::processor::Offset& offset) override;
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

class BSplineSurfaceProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, TessellationQuality quality) override;
    std::optional<Result<Mesh>>
    process_in_rtc_frame(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, TessellationQuality quality,
                         const router::processor::Offset& offset) override;
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
