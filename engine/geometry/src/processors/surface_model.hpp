// IfcShellBasedSurfaceModel and IfcFaceBasedSurfaceModel: lists of shells whose faces may mix
// plain polygonal faces (triangulated as the faceted B-rep's) with IfcAdvancedFaces (lowered by
// the advanced face lowering). One plan serves both items; each face keeps the construction
// records raised while it was lowered, and evaluation replays them, so a plan lowered in one
// step reports its faces' refusals in the step that evaluates it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "advanced_face/plan.hpp"
#include "construction/reports.hpp"
#include "processors/faceted_brep.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::processors::surface_model_plan {

struct PolygonFace {
    FaceData face;
    // IfcFace for records read by the byte readers, else the decoded record's type; noted when
    // the face cannot be triangulated.
    core::IfcType type;
};
struct AdvancedFace {
    advanced_face::plan::FacePlan plan;
};
// An IfcAdvancedFace whose lowering failed: kept for diagnostics, never meshed.
struct FailedFace {
    std::string message;
    std::uint32_t face_id = 0;
};
using SurfaceFace = std::variant<PolygonFace, AdvancedFace, FailedFace>;

struct FaceEntry {
    std::optional<SurfaceFace> face;
    std::uint32_t face_id = 0;
    construction::ConstructionReports diagnostics;
};

// The two texts by which the processors differ.
struct Texts {
    std::string_view missing_attribute;
    std::string_view label;
};
inline constexpr Texts SHELL_BASED{"ShellBasedSurfaceModel missing SbsmBoundary", "shell"};
inline constexpr Texts FACE_BASED{"FaceBasedSurfaceModel missing FbsmFaces", "face set"};

// Points shared by the faces of one item are read once, up to this many.
inline constexpr std::size_t POINT_CACHE_LIMIT = 65536;

} // namespace tessik::geometry::processors::surface_model_plan

namespace tessik::geometry::program::construct {

struct SurfaceModelPlan {
    std::optional<std::array<double, 3>> offset;
    // Shell order, then face order.
    std::vector<processors::surface_model_plan::FaceEntry> faces;
    // "Expected entity reference for {}": reported once the faces before it have been meshed.
    std::optional<std::string> deferred_error;

    Result<Mesh> evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using program::construct::SurfaceModelPlan;
using tessellation::TessellationQuality;

namespace surface_model_plan {

// Fails with the item's missing-attribute text or "Expected {} list" (the label); face-level
// problems only drop the face.
Result<SurfaceModelPlan> lower(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                               TessellationQuality quality,
                               const std::optional<std::array<double, 3>>& offset,
                               const Texts& texts);

} // namespace surface_model_plan

// The slots of both surface-model processors, which differ only in their texts and type.
class SurfaceModelProcessor : public router::processor::GeometryProcessor {
public:
    SurfaceModelProcessor(const surface_model_plan::Texts& texts, core::IfcType type)
        : texts_(texts), type_(type) {}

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
    std::vector<core::IfcType> supported_types() const override { return {type_}; }

private:
    surface_model_plan::Texts texts_;
    core::IfcType type_;
};

class ShellBasedSurfaceModelProcessor final : public SurfaceModelProcessor {
public:
    ShellBasedSurfaceModelProcessor()
        : SurfaceModelProcessor(surface_model_plan::SHELL_BASED,
                                core::IfcType(core::IfcType::IfcShellBasedSurfaceModel)) {}
};

class FaceBasedSurfaceModelProcessor final : public SurfaceModelProcessor {
public:
    FaceBasedSurfaceModelProcessor()
        : SurfaceModelProcessor(surface_model_plan::FACE_BASED,
                                core::IfcType(core::IfcType::IfcFaceBasedSurfaceModel)) {}
};

} // namespace tessik::geometry::processors
