// IfcFacetedBrep and the outer shell of IfcFacetedBrepWithVoids: a closed shell of planar faces,
// each bounded by IfcPolyLoops. Lowering reads the shell once into an owned plan of point loops;
// evaluation triangulates the faces (small convex faces directly, the rest through the planar
// face triangulator), on the worker pool once a shell has many faces, and concatenates them in
// face order. The face types and the per-face triangulation serve the surface models too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::processors {

// One planar face as read from the file; every loop holds at least 3 points and already runs in
// the direction its bound's Orientation gives.
struct FaceData {
    std::vector<Vec3d> outer;
    std::vector<std::vector<Vec3d>> holes;

    // The outer points and every hole's.
    std::size_t vertex_count() const {
        std::size_t n = outer.size();
        for (const auto& hole : holes) n += hole.size();
        return n;
    }
};

// One triangulated face: positions (point minus offset, rounded to f32) and indices counted from
// the face's first vertex; both empty when `refused`.
struct FaceResult {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    bool refused = false;
};

} // namespace tessik::geometry::processors

namespace tessik::geometry::program::construct {

struct FacetedBrepPlan {
    // Present when the item is lowered in a relative-to-centre frame.
    std::optional<std::array<double, 3>> offset;
    // In the shell's face order; faces that gave nothing are left out.
    std::vector<processors::FaceData> faces;

    // Never fails: an item whose every face was dropped gives a mesh without vertices. Faces
    // that cannot be triangulated are left out and noted as refused IfcFace.
    Mesh evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using program::construct::FacetedBrepPlan;
using tessellation::TessellationQuality;

namespace faceted_plan {
// From this many faces on, evaluation triangulates on the worker pool.
inline constexpr std::size_t PARALLEL_FACES = 64;

// Reads the faces of the Outer shell. Errors when Outer is absent or not an entity reference, when
// the shell's face list cannot be read, or when the decoder rejects a loop point with a non-finite
// coordinate. A face whose bound cannot be read is skipped and noted, so one bad face does not cost
// the whole B-rep.
Result<FacetedBrepPlan> lower(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                              const std::optional<std::array<double, 3>>& offset);

// The loops of a face under construction: an outer bound's loop becomes the outer loop (an
// earlier outer moves to the holes); another loop is a hole once an outer exists, else the
// provisional outer. Loops of fewer than 3 points are only counted.
struct FaceBuilder {
    std::optional<std::vector<Vec3d>> outer;
    std::vector<std::vector<Vec3d>> holes;
    std::size_t degenerate = 0;

    void place(std::vector<Vec3d> loop, bool outer_bound) {
        if (outer_bound) {
            if (outer) holes.push_back(std::move(*outer));
            outer = std::move(loop);
        } else if (outer) {
            holes.push_back(std::move(loop));
        } else {
            outer = std::move(loop);
        }
    }
};

// The references of a record's first attribute (a shell's faces, a face's bounds, a loop's
// points): the byte reader first, the decoded record when the bytes are not in their plain form.
// None when neither gives a list.
std::optional<std::vector<std::uint32_t>> first_refs(core::EntityDecoder& decoder,
                                                     std::uint32_t id);
// A face bound: the byte reader first, the decoded record when it declines (an Orientation of
// .U., comments, unusual spacing). Orientation is false only for an explicit false.
std::optional<core::decoder::FaceBound> face_bound(core::EntityDecoder& decoder, std::uint32_t id);
} // namespace faceted_plan

class FacetedBrepProcessor final : public router::processor::GeometryProcessor {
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

    // Touches no thread-local record, so it may run on any worker thread. A face is refused when
    // the triangulator refuses it or one of its points does not fit a finite f32.
    static FaceResult triangulate_face(const FaceData& face, const std::array<double, 3>& offset);
    // The same, appended to the caller's lists (indices counted from the lists' first vertex);
    // false, with both lists as they were, when the face is refused.
    static bool append_face(const FaceData& face, const std::array<double, 3>& offset,
                            std::vector<float>& positions, std::vector<std::uint32_t>& indices);
};

} // namespace tessik::geometry::processors
