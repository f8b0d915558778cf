// Void subtraction: the context of one host's openings, the outcome of one cascade step, and the
// entry points that mesh a product with its openings cut.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"
#include "tessik/geometry/void_index.hpp"

namespace tessik::geometry::program::execute {
class Execution;
}

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::voids {

struct VoidContext;

namespace strategy {

// The prepared two-dimensional cut of one host.
struct Bool2dCut {
    // The host's swept area in its own profile coordinates.
    Profile2D profile;
    // One per opening taken by this path, in the same coordinates.
    std::vector<Profile2D> footprints;
    double depth = 0.0;
    // +1.0, or -1.0 when the host is extruded towards negative local z.
    double direction_sign = 1.0;
    // From the host's profile coordinates to the program's output frame.
    placement::Matrix transform;
    // The openings without a footprint; absent when every opening has one.
    std::unique_ptr<VoidContext> rest;

    Bool2dCut() = default;
    Bool2dCut(Bool2dCut&&) noexcept = default;
    Bool2dCut& operator=(Bool2dCut&&) noexcept = default;
    Bool2dCut(const Bool2dCut& other);
    Bool2dCut& operator=(const Bool2dCut& other);
    ~Bool2dCut();
};

} // namespace strategy

// Per-host opening data handed down the cutting cascade (the host mesh and id travel separately).
struct VoidContext {
    // One per opening as classified, before merging; empty leaves the host unchanged.
    std::vector<CutterKind> cutters;
    // After adjacent rectangular boxes were merged: the list that is cut.
    std::vector<CutterKind> merged_cutters;
    std::optional<ParamRectHost> param_rect;
    std::optional<strategy::Bool2dCut> bool2d;
};

// The result of one strategy step; the variant index is the outcome's tag.
struct Continue {
    VoidContext context;
    Mesh host;
};
struct Finished {
    Mesh mesh;
};
struct NotApplicable {};
using StrategyOutcome = std::variant<Continue, Finished, NotApplicable>;

// The entry points mesh the product with its openings (the router's void index entry for it)
// cut: as frame parts, or as sub-meshes through the styled control, where a product sliced into
// material layers comes out as its layers, each with the openings cut. A product without an
// entry has nothing for the sub-mesh entry to cut and comes out of it empty.
Result<frame_parts::FrameParts> process_element_with_voids_parts(GeometryRouter& router,
                                                                 const core::DecodedEntity& product,
                                                                 core::EntityDecoder& decoder,
                                                                 const VoidIndex& voids);
Result<SubMeshCollection>
process_element_with_submeshes_and_voids(GeometryRouter& router, const core::DecodedEntity& product,
                                         core::EntityDecoder& decoder, const VoidIndex& voids);
// False only for an opening known to be a reference; every other answer, a failed decode
// included, is true.
bool opening_requires_subtraction(GeometryRouter& router, std::uint32_t opening,
                                  core::EntityDecoder& decoder);

// The strategy cascade: the parametric rectangle rebuild, the two-dimensional boolean and the
// prism cut, then the cut in the wall-local frame; always a mesh, the host unchanged when nothing
// applies. Strategies record their effects into `execution`.
Mesh apply_void_context(program::execute::Execution& execution, Mesh&& host,
                        const VoidContext& context, std::uint32_t host_id);

// Minimum corner then maximum corner of the host's world positions, in f32.
std::array<float, 6> host_box(const Mesh& host);

// The cut in the wall-local frame: openings in the host's own coordinates (the host's origin is
// zero), `box` in world coordinates. Always a mesh: the cut host, or the host welded but uncut.
// With `choose_frame` false the cut runs in the given coordinates only.
Mesh cut_in_frame(program::execute::Execution& execution, Mesh&& host, const VoidContext& context,
                  std::uint32_t host_id, const std::array<float, 6>& box, bool choose_frame = true);

// The host-level transaction: the cascade inside a telemetry capture; a host whose triangles were
// all cut away is recorded as consumed by its voids. The events are the caller's to commit or
// drop.
std::pair<Mesh, telemetry_transaction::EffectSet>
cut_host_in_transaction(program::execute::Execution& execution, Mesh&& host,
                        const VoidContext& context, std::uint32_t host_id);

} // namespace tessik::geometry::router::voids
