// The void control: one host product meshed with its openings cut. The host is meshed by a
// product control, its openings are classified into cutters by the opening control, and each
// host part goes through the strategy cascade inside a telemetry transaction; what the cut
// recorded reaches the router only when the part's outcome is published.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/program/product/control.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::program::voids {

using router::voids::CutterKind;
using router::voids::VoidContext;

// The class of one opening piece, which is also its cutter's tag.
enum class OpeningClass : std::uint8_t { Rectangular = 0, Diagonal = 1, NonRectangular = 2 };

// The cutter of one meshed opening piece in world coordinates. `hint` is the opening's extrusion
// direction when it gives one. A rectangular box whose inferred frame is axis-aligned (and whose
// hint is within 1 degree of an axis) becomes a box cutter; a rectangular box in a rotated frame
// a framed cutter; anything else a mesh cutter with its box.
CutterKind classify_opening_piece(Mesh&& piece, const std::optional<router::voids::Vec3>& hint);

// World minimum and maximum corners of a mesh's f32 positions plus its origin; the zero box at
// the origin without positions.
std::pair<router::voids::Vec3, router::voids::Vec3> piece_bounds(const Mesh& mesh);

// The openings of one host as the cascade cuts them: every opening meshed as a product and
// classified piece by piece, the boxes merged, and the host's parametric rectangle form when
// the host and all openings are straight rectangular extrusions sharing the host's axes.
// Openings that cannot be decoded or meshed are skipped and recorded as unmeshable; the
// classification is recorded in the router's statistics and the host's diagnostic record. A stop
// of the execution account is the only error.
Result<VoidContext> prepare_openings(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                     const core::DecodedEntity& host,
                                     std::span<const std::uint32_t> opening_ids);

// One of the host's openings as the rectangle form reads it: the decoded entity (none when it
// could not be decoded) and the volume of its meshed pieces (0 when it did not mesh).
struct MeasuredOpening {
    std::optional<core::DecodedEntity> entity;
    double volume = 0.0;
};

// The summed absolute volume of the pieces, each about the centre of its own box.
double meshed_volume(std::span<const Mesh> meshes);

// Whether rectangle parameters stand for an opening whose pieces measure `meshed`: their boxes'
// volume is within [0.97, 1.03) of it.
bool reconcile(std::span<const router::voids::RectParam> params, double meshed);

// The host's parametric rectangle form, or none when the host or one opening is not a straight
// rectangular extrusion, an opening is not an IfcOpeningElement, its axes are not the host's (up
// to order and sign) or its rectangles do not reconcile with its meshed volume.
std::optional<router::voids::ParamRectHost>
rectangle_host(router::GeometryRouter& router, core::EntityDecoder& decoder,
               const core::DecodedEntity& host, std::span<const MeasuredOpening> openings);

class VoidControl {
public:
    // `styled`: created for sub-mesh output (the styled control), else for frame parts.
    VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                bool styled);

    // Walks the host, prepares its openings and cuts each part; the product's output (frame
    // parts or sub-meshes, as the host was meshed) or the first error. A host without openings
    // comes back exactly as its product control produced it.
    Result<product::ProductOutput> run(router::GeometryRouter& router,
                                       core::EntityDecoder& decoder);

private:
    Result<Mesh> cut_part(router::GeometryRouter& router, Mesh&& part, const VoidContext& context);

    const core::DecodedEntity* product_;
    std::vector<std::uint32_t> opening_ids_;
    bool styled_;
};

} // namespace tessik::geometry::program::voids
