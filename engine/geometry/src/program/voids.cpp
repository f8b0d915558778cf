#include "tessik/geometry/program/voids.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "tessik/geometry/exact_topology.hpp"
#include "tessik/geometry/mesh_check/volume.hpp"
#include "tessik/geometry/program/execute.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/geom.hpp"
#include "tessik/geometry/router/voids/opening_frame.hpp"
#include "tessik/geometry/router/voids/probe/extruded.hpp"
#include "tessik/geometry/router/voids/probe/rect.hpp"
#include "tessik/geometry/router/voids/synthesis/box_cutters.hpp"

namespace tessik::geometry::program::voids {

using router::voids::BoxCutter;
using router::voids::FramedCutter;
using router::voids::MeshCutter;
using router::voids::ParamRectHost;
using router::voids::RectParam;
using router::voids::Vec3;

namespace {

// A unit vector within 1 degree of a world axis.
constexpr double AXIS_COS = 0.999847695;

bool near_axis(const Vec3& d) {
    return std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}) > AXIS_COS;
}

// The opening's meshed pieces that have positions, in world coordinates; empty when the opening
// cannot be meshed.
std::vector<Mesh> mesh_opening(router::GeometryRouter& router, core::EntityDecoder& decoder,
                               const core::DecodedEntity& opening) {
    ProductControl control(opening, product::SliverMode::CollinearRepair, nullptr, 2);
    if (!control.run(router, decoder)) return {};
    auto output = control.take_result();
    if (!output || !*output) return {};
    auto* meshes = std::get_if<std::vector<Mesh>>(&**output);
    if (meshes == nullptr) return {};
    std::vector<Mesh> kept;
    for (Mesh& mesh : *meshes)
        if (!mesh.positions.empty()) kept.push_back(std::move(mesh));
    return kept;
}

// The opening's extrusion direction in world axes when its body is one extrusion; directions
// are free of translation, so the router's frame does not matter.
std::optional<Vec3> extrusion_hint(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                   const core::DecodedEntity& opening) {
    auto solids = router::voids::probe::opening_extruded_solids(router, opening, decoder);
    if (!solids || solids->size() != 1) return std::nullopt;
    const auto& solid = solids->front();
    const auto& m = solid.transform;
    // The third column is the solid's local z axis.
    Vec3 d{m.at(0, 2) * solid.direction_sign, m.at(1, 2) * solid.direction_sign,
           m.at(2, 2) * solid.direction_sign};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 1e-12)) return std::nullopt;
    for (double& c : d) c /= length;
    return d;
}

bool is_opening_element(const core::DecodedEntity& entity) {
    return entity.ifc_type.is_subtype_of(core::IfcType(core::IfcType::IfcOpeningElement));
}

// Rectangles whose axes are the host's, up to order and sign.
bool share_frame(const RectParam& host, std::span<const RectParam> openings) {
    for (const RectParam& opening : openings) {
        std::array<Vec3, 3> rotation{};
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                rotation[i][j] = opening.axes[i][0] * host.axes[j][0] +
                                 opening.axes[i][1] * host.axes[j][1] +
                                 opening.axes[i][2] * host.axes[j][2];
        if (!router::voids::frame_rotate::signed_permutation_map(rotation, 0.001)) return false;
    }
    return true;
}

} // namespace

double meshed_volume(std::span<const Mesh> meshes) {
    double sum = 0.0;
    for (const Mesh& mesh : meshes) {
        Vec3 centre{};
        if (!mesh.positions.empty()) {
            const auto [lo, hi] = piece_bounds(mesh);
            for (std::size_t k = 0; k < 3; ++k) centre[k] = 0.5 * (lo[k] + hi[k]) - mesh.origin[k];
        }
        sum += std::abs(mesh_check::volume::signed_volume_about(mesh, centre));
    }
    return sum;
}

bool reconcile(std::span<const RectParam> params, double meshed) {
    if (params.empty() || !(meshed >= 1e-9)) return false;
    double boxed = 0.0;
    for (const RectParam& p : params)
        boxed += 8.0 * p.half_extents[0] * p.half_extents[1] * p.half_extents[2];
    const double ratio = boxed / meshed;
    return ratio >= 0.97 && ratio < 1.03;
}

namespace {} // namespace

std::pair<Vec3, Vec3> piece_bounds(const Mesh& mesh) {
    Vec3 lo{mesh.origin};
    Vec3 hi{mesh.origin};
    if (mesh.positions.empty()) return {lo, hi};
    std::array<float, 3> flo;
    std::array<float, 3> fhi;
    flo.fill(std::numeric_limits<float>::max());
    fhi.fill(-std::numeric_limits<float>::max());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            flo[k] = std::min(flo[k], mesh.positions[i + k]);
            fhi[k] = std::max(fhi[k], mesh.positions[i + k]);
        }
    for (std::size_t k = 0; k < 3; ++k) {
        lo[k] += flo[k];
        hi[k] += fhi[k];
    }
    return {lo, hi};
}

CutterKind classify_opening_piece(Mesh&& piece, const std::optional<Vec3>& hint) {
    const bool diagonal = hint && !near_axis(*hint);
    const auto frame = router::voids::opening_frame::infer_opening_frame(piece, hint);
    const bool rect = router::voids::opening_frame::is_rectangular_box_mesh(piece);
    const auto [lo, hi] = piece_bounds(piece);
    if (!frame || !rect || (!diagonal && frame->is_axis_aligned())) {
        if (rect) return CutterKind{BoxCutter{lo, hi, hint}};
        return CutterKind{MeshCutter{std::move(piece), lo, hi, hint}};
    }
    return CutterKind{FramedCutter{*frame, std::move(piece)}};
}

std::optional<ParamRectHost> rectangle_host(router::GeometryRouter& router,
                                            core::EntityDecoder& decoder,
                                            const core::DecodedEntity& host,
                                            std::span<const MeasuredOpening> openings) {
    if (openings.empty()) return std::nullopt;
    const auto host_rect = router::voids::probe::parametric_rect_probe(router, host, decoder);
    if (!host_rect) return std::nullopt;
    ParamRectHost out;
    out.axes = host_rect->axes;
    out.origin = host_rect->center;
    out.half_extents = host_rect->half_extents;
    out.openings.reserve(openings.size());
    for (const MeasuredOpening& opening : openings) {
        if (!opening.entity || !is_opening_element(*opening.entity)) return std::nullopt;
        auto params =
            router::voids::probe::parametric_rect_probe_all(router, *opening.entity, decoder);
        if (!params || params->empty() || !share_frame(*host_rect, *params) ||
            !reconcile(*params, opening.volume))
            return std::nullopt;
        out.openings.insert(out.openings.end(), params->begin(), params->end());
    }
    return out;
}

Result<VoidContext> prepare_openings(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                     const core::DecodedEntity& host,
                                     std::span<const std::uint32_t> opening_ids) {
    VoidContext context;
    std::uint64_t records = 0;
    std::vector<MeasuredOpening> measured;
    measured.reserve(opening_ids.size());
    for (const std::uint32_t id : opening_ids) {
        if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
        auto opening = decoder.decode_by_id(id);
        measured.push_back({});
        if (!opening) {
            router.record_unmeshable_opening(
                id, core::IfcType(core::IfcType::IfcFeatureElementSubtraction));
            continue;
        }
        measured.back().entity = *opening;
        std::vector<Mesh> pieces = mesh_opening(router, decoder, *opening);
        if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
        if (pieces.empty()) {
            router.record_unmeshable_opening(id, opening->ifc_type);
            continue;
        }
        measured.back().volume = meshed_volume(pieces);
        const std::optional<Vec3> hint = extrusion_hint(router, decoder, *opening);
        for (Mesh& piece : pieces) {
            CutterKind cutter = classify_opening_piece(std::move(piece), hint);
            router.add_classification(cutter.tag());
            ++records;
            context.cutters.push_back(std::move(cutter));
        }
    }
    if (records != 0) router.record_host_opening_diagnostic(host.id, host.ifc_type.name(), records);
    context.merged_cutters = router::voids::synthesis::merge_rectangular_openings(context.cutters);
    if (rect_fast::param_enabled())
        context.param_rect = rectangle_host(router, decoder, host, measured);
    if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
    return context;
}

VoidControl::VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                         bool styled)
    : product_(&product), opening_ids_(std::move(opening_ids)), styled_(styled) {}

Result<Mesh> VoidControl::cut_part(router::GeometryRouter& router, Mesh&& part,
                                   const VoidContext& context) {
    execute::Execution execution(static_cast<std::uint8_t>(router.tessellation_quality()));
    auto [mesh, events] =
        router::voids::cut_host_in_transaction(execution, std::move(part), context, product_->id);
    execute::NumericalOutcome outcome{std::move(mesh), execution.take_effects(), std::move(events)};
    auto published = std::move(outcome).publish(router);
    if (!published) return published;
    // A cut that left slivers behind is cleaned, but a closed result is never opened by it.
    if (published->needs_degenerate_cleanup() && !exact_topology::strict_closed_mesh(*published))
        published->drop_thin_triangles_inner(1, Mesh::THIN_TRIANGLE_TOLERANCE);
    if (!styled_) published->instance.reset();
    return published;
}

Result<product::ProductOutput> VoidControl::run(router::GeometryRouter& router,
                                                core::EntityDecoder& decoder) {
    ProductControl walk(*product_, product::sliver_mode_for_host(!opening_ids_.empty()), nullptr,
                        styled_ ? 0 : 2);
    if (auto ran = walk.run(router, decoder); !ran) return std::unexpected(into_error(ran.error()));
    auto walked = walk.take_result();
    if (!walked) return std::unexpected(into_error(ProgramError::Outstanding));
    if (!*walked) return std::move(*walked);
    product::ProductOutput output = std::move(**walked);
    if (auto* sub = std::get_if<SubMeshCollection>(&output); sub && sub->sub_meshes.empty())
        return output;
    if (opening_ids_.empty()) return output;

    auto context = prepare_openings(router, decoder, *product_, opening_ids_);
    if (!context) return std::unexpected(std::move(context.error()));

    if (auto* meshes = std::get_if<std::vector<Mesh>>(&output)) {
        // Each part is cut in its own slot, so an emptied part stays in the list as an empty mesh.
        for (Mesh& part : *meshes) {
            auto cut = cut_part(router, std::exchange(part, Mesh{}), *context);
            if (!cut) return std::unexpected(std::move(cut.error()));
            part = std::move(*cut);
        }
        return output;
    }
    auto& input = std::get<SubMeshCollection>(output);
    SubMeshCollection cut_parts;
    for (SubMesh& sub : input.sub_meshes) {
        // A cut part's texture coordinates no longer match its vertices.
        auto cut = cut_part(router, std::move(sub.mesh), *context);
        if (!cut) return std::unexpected(std::move(cut.error()));
        cut_parts.add(sub.geometry_id, std::move(*cut));
    }
    return product::ProductOutput{std::move(cut_parts)};
}

} // namespace tessik::geometry::program::voids
