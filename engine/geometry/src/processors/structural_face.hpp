// Faces in structural analysis models, both as IfcFaceSurface / IfcAdvancedFace items and as the
// face records (IfcFace, IfcFaceSurface, IfcAdvancedFace) making up a structural surface member's
// topology. Only planar faces get a mesh, via the advanced-face lowering; a face on another surface
// just yields an item with no geometry rather than an error.
#pragma once

#include <optional>
#include <vector>

#include "advanced_face/plan.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::program::construct {

struct StructuralFacePlan {
    // Empty for a face that is not planar.
    std::vector<advanced_face::plan::FacePlan> faces;
    // Set when the faces were lowered relative to an offset.
    bool in_rtc_frame = false;

    // Every face keeps its own vertices; the first face error ends the evaluation.
    Result<Mesh> evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::structural_face_plan {

using program::construct::StructuralFacePlan;
using Offset = std::array<double, 3>;

// The FaceSurface (attribute 1) of a face read as an IfcFaceSurface.
Result<core::DecodedEntity> face_surface(const core::DecodedEntity& face,
                                         core::EntityDecoder& decoder);

// A face-surface item: planes through the advanced-face lowering, any other surface empty.
Result<StructuralFacePlan> lower(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                 tessellation::TessellationQuality quality,
                                 const std::optional<Offset>& offset);

// A member face: plain faces, faces on planes and on curve-bounded planes over a plane, one
// plan per planar region; any other surface empty.
Result<StructuralFacePlan> lower_member_face(const core::DecodedEntity& face,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality,
                                             const std::optional<Offset>& offset);

} // namespace tessik::geometry::structural_face_plan

namespace tessik::geometry::processors {

class IfcFaceSurfaceProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    std::optional<Result<Mesh>>
    process_in_rtc_frame(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, tessellation::TessellationQuality quality,
                         const router::processor::Offset& offset) override;
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

// Created by the geometry program for the faces of structural surface members.
class StructuralMemberFaceProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
