/*
 * Cuts openings out of host meshes and connects that cut to the element pipeline.
 * `apply_void_context` offers the host to the rectangle, 2D and prism strategies in that order and
 * falls back to a general cut when all of them decline. A strategy may also finish only part of
 * the work, which sends the partly cut host and the remaining openings through the whole sequence
 * again. `cut_host_in_transaction` wraps this to collect telemetry and note hosts that vanish,
 * while the two element functions look up a product's openings and run a geometry program on them.
 */
#include "tessik/geometry/router/voids/voids.hpp"

#include <cmath>
#include <limits>

#include "program/execute.hpp"
#include "program/geometry_program.hpp"
#include "program/voids.hpp"
#include "router/voids/strategy/bool2d.hpp"
#include "router/voids/strategy/param_rect.hpp"
#include "router/voids/strategy/prism.hpp"
#include "stand_ins.hpp"
#include "tessik/core/overloaded.hpp"
#include "tessik/geometry/representation/select.hpp"

namespace tessik::geometry::router::voids {

namespace strategy {

// `rest` is uniquely owned, so a copy needs its own `VoidContext`; the other members are copied
// one by one and a new member has to be added here too.
Bool2dCut::Bool2dCut(const Bool2dCut& other)
    : profile(other.profile), footprints(other.footprints), depth(other.depth),
      direction_sign(other.direction_sign), transform(other.transform),
      rest(other.rest ? std::make_unique<VoidContext>(*other.rest) : nullptr) {}

// The copy is made in full before it is moved in, so a copy that throws leaves this object as it
// was.
Bool2dCut& Bool2dCut::operator=(const Bool2dCut& other) {
    if (this != &other) *this = Bool2dCut(other);
    return *this;
}

Bool2dCut::~Bool2dCut() = default;

} // namespace strategy

namespace {

bool origin_is_zero(const std::array<double, 3>& o) {
    return o[0] == 0.0 && o[1] == 0.0 && o[2] == 0.0;
}

// A NaN origin is not zero either, so such a cutter forces the re-based cut.
bool cutters_at_zero(const std::vector<CutterKind>& cutters) {
    // Box cutters hold no mesh and therefore no origin, so they never force the re-based cut.
    for (const CutterKind& cutter : cutters) {
        const Mesh* mesh = std::visit(
            core::Overloaded{[](const BoxCutter&) -> const Mesh* { return nullptr; },
                             [](const FramedCutter& c) -> const Mesh* { return &c.mesh; },
                             [](const MeshCutter& c) -> const Mesh* { return &c.mesh; }},
            cutter.value);
        if (mesh != nullptr && !origin_is_zero(mesh->origin)) return false;
    }
    return true;
}

} // namespace

// Returns the three minima, then the three maxima, with the host's origin added. A host without
// vertices gives a box of no size at its origin.
std::array<float, 6> host_box(const Mesh& host) {
    const auto& o = host.origin;
    if (host.positions.empty()) {
        const auto f = [](double v) { return static_cast<float>(v); };
        return {f(o[0]), f(o[1]), f(o[2]), f(o[0]), f(o[1]), f(o[2])};
    }
    std::array<float, 3> lo;
    std::array<float, 3> hi;
    lo.fill(std::numeric_limits<float>::max());
    hi.fill(-std::numeric_limits<float>::max());
    for (std::size_t i = 0; i + 2 < host.positions.size(); i += 3) {
        // NaN is tested per coordinate, so a vertex with a NaN x still widens the box in y and z.
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = host.positions[i + k];
            if (std::isnan(v)) continue;
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    }
    std::array<float, 6> box{};
    for (std::size_t k = 0; k < 3; ++k) {
        // The origin is added in double and narrowed once: a minimum of 0.25 with an origin of
        // 1000000 gives 1000000.25, which a float can still hold.
        box[k] = static_cast<float>(static_cast<double>(lo[k]) + o[k]);
        box[k + 3] = static_cast<float>(static_cast<double>(hi[k]) + o[k]);
    }
    return box;
}

// `host` is read again after each strategy that answers `NotApplicable`, so a declining strategy
// must leave it intact. `Finished` and `Continue` bring their own mesh, and `host` is not used
// after them.
Mesh apply_void_context(program::execute::Execution& execution, Mesh&& host,
                        const VoidContext& context, std::uint32_t host_id) {
    StrategyOutcome outcome = strategy::param_rect::try_cut(execution, host, context);
    if (std::holds_alternative<NotApplicable>(outcome))
        outcome = strategy::bool2d::try_cut(execution, host, context, host_id);
    if (std::holds_alternative<NotApplicable>(outcome))
        outcome = strategy::prism::try_cut(execution, host, context, host_id);
    if (auto* finished = std::get_if<Finished>(&outcome)) return std::move(finished->mesh);
    // The remainder starts again at the first strategy, since fewer openings may suit one that
    // declined before. The recursion ends only when an outcome other than `Continue` comes back.
    if (auto* next = std::get_if<Continue>(&outcome)) {
        Mesh partly_cut = std::move(next->host);
        const VoidContext rest = std::move(next->context);
        return apply_void_context(execution, std::move(partly_cut), rest, host_id);
    }

    const std::array<float, 6> box = host_box(host);
    // The direct cut needs the host and the meshes of both cutter lists to have a zero origin; one
    // cutter with another origin would otherwise be cut in the wrong place.
    if (origin_is_zero(host.origin) && cutters_at_zero(context.cutters) &&
        cutters_at_zero(context.merged_cutters))
        return cut_in_frame(execution, std::move(host), context, host_id, box);
    // Cut in the host's own frame, so that far coordinates keep their f32 precision.
    const std::array<double, 3> origin = host.origin;
    // From here on the host's origin lives only in the local `origin`, which has to be put back on
    // the result.
    host.origin = {0.0, 0.0, 0.0};
    VoidContext rebased;
    rebased.cutters.reserve(context.cutters.size());
    for (const CutterKind& cutter : context.cutters)
        rebased.cutters.push_back(cutter.translated(origin));
    rebased.merged_cutters.reserve(context.merged_cutters.size());
    for (const CutterKind& cutter : context.merged_cutters)
        rebased.merged_cutters.push_back(cutter.translated(origin));
    Mesh result = cut_in_frame(execution, std::move(host), rebased, host_id, box);
    // Added rather than assigned, so that an origin the cut itself gave the result is kept: 2 from
    // the cut and 1000 from the host make 1002.
    for (std::size_t k = 0; k < 3; ++k) result.origin[k] += origin[k];
    return result;
}

// The effects recorded during the cut are returned beside the mesh, so the caller decides what
// becomes of them.
std::pair<Mesh, telemetry_transaction::EffectSet>
cut_host_in_transaction(program::execute::Execution& execution, Mesh&& host,
                        const VoidContext& context, std::uint32_t host_id) {
    return telemetry_transaction::capture([&] {
        // Has to be read before `host` is moved from. A host that had no triangle to begin with is
        // not reported as consumed when its result is empty.
        const bool had_triangle = host.indices.size() >= 3;
        Mesh result = apply_void_context(execution, std::move(host), context, host_id);
        if (had_triangle && result.indices.size() <= 2)
            execution.record_void_consumed_host(host_id);
        return result;
    });
}

namespace {

// The host's opening ids in index order; none when the index has no entry for it.
std::vector<std::uint32_t> openings_of(const VoidIndex& voids, std::uint32_t host) {
    if (auto it = voids.find(host); it != voids.end()) return it->second;
    return {};
}

} // namespace

// Runs the program to its end before taking the meshes, and passes on the error of whichever step
// fails. Each mesh becomes one part, in the program's order.
Result<frame_parts::FrameParts> process_element_with_voids_parts(GeometryRouter& router,
                                                                 const core::DecodedEntity& product,
                                                                 core::EntityDecoder& decoder,
                                                                 const VoidIndex& voids) {
    auto program = program::GeometryProgram::voids(
        program::voids::VoidControl(product, openings_of(voids, product.id), false));
    if (auto ran = program.run(router, decoder); !ran)
        return std::unexpected(std::move(ran.error()));
    auto meshes = std::move(program).finish_parts();
    if (!meshes) return std::unexpected(std::move(meshes.error()));
    frame_parts::FrameParts parts;
    parts.reserve(meshes->size());
    for (Mesh& mesh : *meshes) parts.push_back(frame_parts::SourcePart{std::move(mesh), {}});
    return parts;
}

Result<SubMeshCollection>
process_element_with_submeshes_and_voids(GeometryRouter& router, const core::DecodedEntity& product,
                                         core::EntityDecoder& decoder, const VoidIndex& voids) {
    // The opening path: the layers, when the product has any, are made from its cut body; when
    // that declines, from its whole body with the openings cut from each layer afterwards; a
    // product that is not layered has its openings cut by the void phase.
    program::styled::Decision decision;
    // Unlike the parts function above, this one runs the styled program, so these two settings
    // have to be in place before the control is built.
    decision.kind = 1;
    decision.mode = program::product::SliverMode::CollinearRepair;
    auto program = program::GeometryProgram::styled(
        program::StyledControl(product, openings_of(voids, product.id), decision));
    return std::move(program).drain_styled(router, decoder);
}

// Only an opening known to be a mere reference is left uncut; an undecided or unreadable one is
// cut, since a missing hole is worse than an extra cut attempt.
bool opening_requires_subtraction(GeometryRouter&, std::uint32_t opening,
                                  core::EntityDecoder& decoder) {
    // An empty optional differs from `true` just as `false` does, so both lead to a cut.
    return structural::reference_only_opening(opening, decoder) != std::optional<bool>(true);
}

} // namespace tessik::geometry::router::voids
