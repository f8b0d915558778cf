/*
 * Runs the representation items of one opening one by one and gathers either their world meshes or
 * their bounds with an extrusion direction. The program is a state machine: poll sends out a
 * request and waits in Pending, and resume stores the reply and either queues the item's next
 * request or goes on to the next item. With meshes an item takes the steps element offset, child,
 * placing; with bounds it takes checked probe, direction, child, placing. One placement record
 * gathers the output of the items and travels out and back with each placing request. The free
 * functions do the computations on solids, directions and meshes.
 */
#include "program/voids/probe.hpp"

#include <cmath>
#include <limits>

#include "../../router/voids/probe/reading.hpp"
#include "program/cache.hpp"
#include "program/geometry_program.hpp"
#include "program/mapping.hpp"
#include "program/voids/drive.hpp"
#include "representation/unwrap.hpp"
#include "resource/observe.hpp"
#include "router/voids/geom.hpp"
#include "router/voids/probe/extruded.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::program::voids {

namespace opening_bounds {

// Bounds of the mesh after the transform, less the offset. With a transform that only shifts x by
// 10, an offset of (10, 0, 0) and a single vertex (1, 2, 3), x becomes 11 and then 1 again, so
// both corners are (1, 2, 3).
std::pair<Vec3, Vec3> evaluate(const Mesh& mesh, const placement::Matrix& transform,
                               const std::array<double, 3>& offset) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 lo{inf, inf, inf};
    Vec3 hi{-inf, -inf, -inf};
    const auto add = [&](double x, double y, double z) {
        const auto& m = transform.e;
        double p[3];
        // The matrix is stored by columns: elements 12 to 14 are the translation, and 3, 7, 11 and
        // 15 form the bottom row that gives w.
        for (int r = 0; r < 3; ++r) p[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
        const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
        for (int k = 0; k < 3; ++k) {
            // An affine matrix gives w = 1 and the division changes nothing; a zero w leaves the
            // point undivided.
            const double v = w != 0.0 ? p[k] / w : p[k];
            // Skipped per axis, so one bad coordinate does not lose the other two. An axis with no
            // usable value keeps its inverted infinite bounds.
            if (std::isnan(v)) continue;
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    };
    const auto& o = mesh.origin;
    // A mesh without vertices counts as the single point at its origin, so the bounds stay finite
    // for finite input.
    if (mesh.positions.empty()) add(o[0], o[1], o[2]);
    // Vertices are stored relative to the mesh origin, which is added back before the transform.
    // An incomplete last triple is not read.
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        add(o[0] + mesh.positions[i], o[1] + mesh.positions[i + 1], o[2] + mesh.positions[i + 2]);
    for (std::size_t k = 0; k < 3; ++k) {
        lo[k] -= offset[k];
        hi[k] -= offset[k];
    }
    return {lo, hi};
}

} // namespace opening_bounds

namespace ready {

// Applies the upper 3x3 part alone, as a direction has no position, and brings the result back to
// unit length: (0, 0, 1) under a scale of 1000 becomes (0, 0, 1000) and then (0, 0, 1) again.
std::optional<Vec3> linear_unit(const placement::Matrix& m, const Vec3& d) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) out[r] = m.e[r] * d[0] + m.e[4 + r] * d[1] + m.e[8 + r] * d[2];
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // Written as a negation so that a NaN length is refused together with one too short to divide
    // by.
    if (!(length >= 1e-12)) return std::nullopt;
    for (double& c : out) c /= length;
    return out;
}

// The item's own matrix, if it has one, is applied before the opening's transform; the order
// matters once either of them rotates. Without a solid, or when a matrix collapses the direction,
// there is no hint.
std::optional<Vec3> probe_direction(const std::optional<ProbedSolid>& probe,
                                    const placement::Matrix& transform) {
    if (!probe) return std::nullopt;
    Vec3 d = probe->direction;
    if (probe->item_matrix) {
        auto mapped = linear_unit(*probe->item_matrix, d);
        if (!mapped) return std::nullopt;
        d = *mapped;
    }
    return linear_unit(transform, d);
}

ProbePlacement placement_for(const ProbeSource& source, bool collect_meshes) {
    ProbePlacement placement;
    placement.transform = source.transform;
    placement.frame_offset = source.frame_offset;
    placement.collect_meshes = collect_meshes;
    placement.sliver = source.sliver;
    return placement;
}

// The placement comes in by value and goes back with this item's parts appended to those of
// earlier items. A part that cleaning rejects is left out without an error.
ProbePlacement place_probe_parts(std::vector<Mesh> meshes, ProbePlacement placement) {
    const router::transforms::WorldFrame world{placement.frame_offset};
    for (Mesh& mesh : meshes) {
        auto clean = router::voids::hygiene::clean_opening_item(std::move(mesh), placement.sliver);
        if (!clean) continue;
        if (placement.collect_meshes) {
            // Whether the mesh needs a local frame is worked out from the mesh as it is before the
            // transform.
            world.transform_mesh_world_framed(*clean, placement.transform,
                                              world.needs_local_frame(*clean, placement.transform));
            placement.world_meshes.push_back(std::move(*clean));
            continue;
        }
        const auto [lo, hi] =
            opening_bounds::evaluate(*clean, placement.transform, placement.frame_offset);
        // Every part of one item gets the same hint, the one set by the item's Direction reply.
        placement.entries.push_back({lo, hi, placement.direction_hint});
    }
    return placement;
}

} // namespace ready

// Reads what holds for the whole opening once, before the first item. Failing here ends the probe,
// since no item can be placed without it.
Result<ProbeSource> read_probe_source(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                      const core::DecodedEntity& opening) {
    auto source = router::voids::probe::opening_probe_source(router, opening, decoder);
    if (!source) return std::unexpected(std::move(source.error()));
    ProbeSource out;
    out.items = std::move(source->items);
    out.transform = source->placement;
    out.frame_offset = router.world_frame().offset;
    out.sliver = router.raw_sliver ? 1 : 2;
    return out;
}

// Has three outcomes: an error when the guarded unwrapping reports one, an empty value when the
// item does not lead to an extruded solid with a readable direction, and otherwise the direction
// with the matrix found on the way to the solid.
Result<std::optional<ProbedSolid>> checked_probe_solid(const core::DecodedEntity& item,
                                                       core::EntityDecoder& decoder) {
    using router::voids::probe::reading::resolve;
    auto probed = representation::unwrap::checked_probe([&] {
        return representation::unwrap::unwrap_solid(item, std::nullopt, true, true, decoder);
    });
    if (!probed) return std::unexpected(std::move(probed.error()));
    const std::optional<ProbedSolid> none;
    if (!*probed) return none;
    const core::DecodedEntity& solid = (*probed)->first;
    if (solid.ifc_type != core::IfcType(core::IfcType::IfcExtrudedAreaSolid)) return none;
    // Attribute 2 of an IfcExtrudedAreaSolid is its extrusion direction, attribute 1 its position.
    const auto record = resolve(solid, 2, decoder);
    if (!record) return none;
    const auto raw = decoder.direction3_of(*record);
    if (!raw) return none;
    ProbedSolid out{{(*raw)[0], (*raw)[1], (*raw)[2]}, (*probed)->second};
    // The direction is given in the solid's own position.
    if (auto position = resolve(solid, 1, decoder)) {
        auto axis = placement::Axis2Placement::read_3d(*position, decoder);
        if (!axis) return none;
        auto turned = ready::linear_unit(axis->matrix(), out.direction);
        if (!turned) return none;
        out.direction = *turned;
    }
    return out;
}

// A mapped item runs through the mapping program, which is not given the offset; other items run
// through the cache program with it.
OpeningChild item_child(const core::DecodedEntity& item, const std::array<double, 3>& offset) {
    if (item.ifc_type == core::IfcType(core::IfcType::IfcMappedItem))
        return OpeningChild(GeometryProgram::mapping(MappingControl::plain(item)), true, false);
    return OpeningChild(GeometryProgram::cache(item, CacheControl(offset, false)), false, false);
}

void OpeningProgram::complete(Error error) {
    state_ = State::Complete;
    pending_ = OpeningPoll::error(std::move(error));
}

OpeningPoll OpeningProgram::poll() {
    // A queued request leaves the state at Pending, so it must be handed out before the state is
    // looked at; otherwise the program would report a missing reply.
    if (pending_) return *std::exchange(pending_, std::nullopt);
    switch (state_) {
    case State::Start:
        state_ = State::Pending;
        return OpeningPoll::source(SourceKind::ProbeSource);
    case State::NextItem: {
        // Cleared for each item, or child would use the offset of the item before.
        current_.reset();
        element_offset_.reset();
        // An opening without items ends here on the second poll, with an empty list and no error.
        if (next_item_ >= items_.size()) {
            state_ = State::Complete;
            if (!placement_)
                return OpeningPoll::error(
                    opening_protocol_error("opening probe completed without admission"));
            if (mode_ == Mode::Meshes)
                return OpeningPoll::result(
                    OpeningOutput{output::ProbeMeshes{std::move(placement_->world_meshes)}});
            return OpeningPoll::result(
                OpeningOutput{output::ProbeBounds{std::move(placement_->entries)}});
        }
        current_ = std::move(items_[next_item_++]);
        state_ = State::Pending;
        return OpeningPoll::source(mode_ == Mode::Meshes ? SourceKind::ElementOffset
                                                         : SourceKind::CheckedProbe);
    }
    case State::Pending:
        return OpeningPoll::error(opening_protocol_error("opening probe reply pending"));
    case State::Complete:
        break;
    }
    return OpeningPoll::error(opening_protocol_error("opening probe already complete"));
}

void OpeningProgram::resume(OpeningReply&& reply, router::GeometryRouter&) {
    // A reply is taken only when its request has been handed out: one that comes while the next
    // request is still queued is out of order and ends the probe.
    if (state_ != State::Pending || pending_)
        return complete(opening_protocol_error("opening probe reply"));
    // Leaves the placement as it is, so a skipped item adds nothing and the parts of earlier items
    // are kept.
    const auto skip = [&] { state_ = State::NextItem; };
    std::visit(
        [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, reply::Failure>) {
                complete(std::move(r.error));
            } else if constexpr (std::is_same_v<R, reply::ProbeSourced>) {
                if (!r.source) return complete(std::move(r.source.error()));
                placement_ = ready::placement_for(*r.source, mode_ == Mode::Meshes);
                items_ = std::move(r.source->items);
                next_item_ = 0;
                state_ = State::NextItem;
            } else if constexpr (std::is_same_v<R, reply::ElementOffset>) {
                if (!r.offset) {
                    // A stop ends the whole probe, while another error costs only this item.
                    if (r.offset.error().is_stop()) return complete(std::move(r.offset.error()));
                    return skip();
                }
                element_offset_ = *r.offset;
                pending_ = OpeningPoll::child();
            } else if constexpr (std::is_same_v<R, reply::CheckedProbe>) {
                // Unlike the element offset, an error here ends the probe whatever its kind; an
                // item that is merely no extruded solid comes as an empty probe and goes on.
                if (!r.probe) return complete(std::move(r.probe.error()));
                if (!placement_) return complete(opening_protocol_error("probe state"));
                pending_ = OpeningPoll::ready(
                    {request::Direction{std::move(*r.probe), placement_->transform}});
            } else if constexpr (std::is_same_v<R, reply::Direction>) {
                if (!placement_) return complete(opening_protocol_error("probe state"));
                // Overwritten for each item, also with an empty hint, so no direction carries over
                // from the item before.
                placement_->direction_hint = r.direction;
                pending_ = OpeningPoll::child();
            } else if constexpr (std::is_same_v<R, reply::ChildParts>) {
                auto meshes = resource::observe(std::move(r.meshes));
                if (!meshes) {
                    if (meshes.error().is_stop()) return complete(std::move(meshes.error()));
                    return skip();
                }
                if (!placement_) return complete(opening_protocol_error("probe state"));
                pending_ = OpeningPoll::ready(
                    {request::PlaceParts{std::move(*meshes), std::move(*placement_)}});
                // Moving from the value leaves the optional engaged. The reset marks the placement
                // as being away, which the checks for a missing placement rely on until
                // PlacedParts brings it back.
                placement_.reset();
            } else if constexpr (std::is_same_v<R, reply::PlacedParts>) {
                placement_ = std::move(r.placement);
                state_ = State::NextItem;
            } else {
                complete(opening_protocol_error("opening probe reply"));
            }
        },
        std::move(reply.value));
}

// The opening is passed in by the caller and not held by the program, so it must be the same one
// for the whole run. Item requests need the item that poll has made current; without it the answer
// is a failure reply.
OpeningReply OpeningProgram::source(std::uint8_t kind, router::GeometryRouter& router,
                                    core::EntityDecoder& decoder,
                                    const core::DecodedEntity& opening) {
    switch (static_cast<SourceKind>(kind)) {
    case SourceKind::ProbeSource:
        return {reply::ProbeSourced{read_probe_source(router, decoder, opening)}};
    case SourceKind::ElementOffset:
        if (!current_) break;
        return {reply::ElementOffset{router.raw_item_element_offset(*current_, opening, decoder)}};
    case SourceKind::CheckedProbe:
        if (!current_) break;
        return {reply::CheckedProbe{checked_probe_solid(*current_, decoder)}};
    default:
        break;
    }
    return OpeningReply::failure("opening probe source");
}

Result<OpeningChild> OpeningProgram::child(router::GeometryRouter& router) const {
    if (!current_) return std::unexpected(opening_protocol_error("opening probe child"));
    // With bounds no element offset is ever asked for, so the world frame's offset is used; with
    // meshes the item's own offset has arrived by now.
    return item_child(*current_, element_offset_.value_or(router.world_frame().offset));
}

// Runs the probe to its end in one call and uses it up. Source requests are answered by the probe
// itself, through the lambda that adds the opening.
Result<OpeningOutput> run_probe(OpeningProgram&& probe, router::GeometryRouter& router,
                                core::EntityDecoder& decoder, const core::DecodedEntity& opening) {
    return drive(probe, router, decoder,
                 [&](std::uint8_t kind) { return probe.source(kind, router, decoder, opening); });
}

} // namespace tessik::geometry::program::voids
