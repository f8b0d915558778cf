// IfcPolygonalFaceSet: faces of any corner count, with holes, over one shared point list; lowered
// into an owned plan, triangulated face by face (triangles and quads directly), each triangle wound
// like its face, closed sets turned outward, flat-shaded.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tessik/geometry/processors/tessellated.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::program::construct {

struct PolygonalFaceSetPlan {
    struct Face {
        core::IfcType type;
        // 1-based into the points; 0 marks an unusable entry.
        std::vector<std::uint32_t> outer;
        std::vector<std::vector<std::uint32_t>> inners;
    };
    // Three per point, already shifted when `rebased`; empty makes the plan empty.
    std::vector<float> points;
    std::vector<Face> faces;
    // Initial capacity of the output index list: six per face reference.
    std::size_t index_reserve = 0;
    bool closed = false;
    bool rebased = false;

    // Per face, the corners of its outer ring to keep after straight-corner pruning, decided
    // alike for every ring of the set; nothing keeps the ring whole (always so for faces with
    // holes).
    std::vector<std::optional<std::vector<std::size_t>>> kept_corners() const;

    Mesh evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using tessellation::TessellationQuality;

using program::construct::PolygonalFaceSetPlan;

namespace polygonal_plan {
Result<PolygonalFaceSetPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   const std::optional<tessellated::Offset>& offset);
} // namespace polygonal_plan

class PolygonalFaceSetProcessor final : public router::processor::GeometryProcessor {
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

    // Appends the face's triangles (0-based) to `out`, each wound like the face's Newell normal;
    // a face with an unusable index, or one the triangulator refuses, contributes nothing and
    // notes its type as refused.
    static void triangulate_polygon(const core::IfcType& face_type,
                                    std::span<const std::uint32_t> outer,
                                    std::span<const std::vector<std::uint32_t>> inners,
                                    std::span<const float> points, std::vector<std::uint32_t>& out);

    static Mesh build_flat_shaded_mesh(std::span<const float> points,
                                       std::span<const std::uint32_t> indices) {
        return tessellated::build_flat_shaded_mesh(points, indices);
    }
};

} // namespace tessik::geometry::processors
