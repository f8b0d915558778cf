// IfcTriangulatedFaceSet and IfcTriangulatedIrregularNetwork: lowering into an owned plan, the
// orientation of closed sets, flat shading, and the textured entry of the router's textured parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessik/geometry/processors/tessellated.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::program::construct {

struct TriangulatedFaceSetPlan {
    // Three per point, already shifted when `rebased`.
    std::vector<float> points;
    // 0-based, three per triangle, INVALID_INDEX for unusable entries.
    std::vector<std::uint32_t> coord_indices;
    // PnIndex, 0-based.
    std::optional<std::vector<std::uint32_t>> index_map;
    bool closed = false;
    bool rebased = false;
    // The set's own type name, for the counts of the triangles it leaves out.
    std::string_view type_name = "IfcTriangulatedFaceSet";

    struct Oriented {
        std::vector<float> points;
        // After the index map and any flip.
        std::vector<std::uint32_t> indices;
        bool flipped = false;
        // With an index map: the indices before mapping, flipped alike.
        std::optional<std::vector<std::uint32_t>> unmapped;
        bool rebased = false;
    };

    Oriented oriented() &&;
    Mesh evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using tessellation::TessellationQuality;

using program::construct::TriangulatedFaceSetPlan;

namespace triangulated_plan {
Result<TriangulatedFaceSetPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                      const std::optional<tessellated::Offset>& offset);
} // namespace triangulated_plan

// A mesh with two texture coordinates per vertex.
struct TexturedMesh {
    Mesh mesh;
    std::vector<float> texture_coords;
};

class TriangulatedFaceSetProcessor final : public router::processor::GeometryProcessor {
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

    // The face set with the map's texture coordinates: (u, 1 - v) per corner, (0, 1) where the
    // map has none.
    static Result<TexturedMesh>
    process_with_texture_rebased(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const texture::ResolvedTextureMap& map,
                                 const std::optional<tessellated::Offset>& offset);
    // Corners of in-range triangles without a usable texture coordinate; none when the point list
    // or the indices cannot be read from the file's bytes.
    static std::optional<std::uint64_t>
    fabricated_uv_corners(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                          const texture::ResolvedTextureMap& map);
};

} // namespace tessik::geometry::processors
