/*
 * Computes the answers to the opening components' ready requests and runs the nested programs they
 * ask for. A ready request is consumed by execute, which moves its payload into the matching
 * reply, so data such as entries, cutters or placements travels back to the component instead of
 * being kept here. A child request goes through run_child, which steps or drives the nested
 * program and packs its meshes or its error into a child-parts reply. The functions at the end are
 * the geometry checks and the transform that execute dispatches to.
 */
#include "program/voids/protocol.hpp"

#include <cmath>
#include <string>

#include "mesh_check/volume.hpp"
#include "program/geometry_program.hpp"
#include "program/voids/classifier.hpp"
#include "program/voids/probe.hpp"
#include "router/voids/geom.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::voids {

Error opening_protocol_error(std::string_view name) {
    std::string message(OPENING_PROTOCOL_PREFIX);
    message += name;
    return Error::geometry(message);
}

OpeningReply OpeningReply::failure(std::string_view name) {
    return {reply::Failure{opening_protocol_error(name)}};
}

std::string_view OpeningReply::name() const {
    // Indexed by the variant's active alternative, so the order must follow the alternatives of
    // OpeningReply's value. The assertion below compares only the counts; swapping two entries
    // still compiles and yields wrong names.
    static constexpr std::string_view names[] = {
        "error",
        "decoded entity",
        "child parts",
        "probe source",
        "element offset",
        "checked probe",
        "retained meshes",
        "clustered flag",
        "decision",
        "part bounds",
        "direction",
        "placed parts",
        "records",
        "merge",
        "host rectangle probe",
        "opening rectangle probes",
        "shared frame",
        "reconciled",
        "host solid",
        "planar host",
        "opening solids",
        "footprint",
        "unit frame",
        "scaled transform",
    };
    static_assert(std::size(names) == std::variant_size_v<decltype(value)>);
    return names[value.index()];
}

namespace {

// Drops meshes without positions and totals the rest. Positions and indices are flat arrays, hence
// the divisions by three: 24 position values and 36 indices count as 8 vertices and 12 triangles.
reply::RetainedMeshes retain(std::vector<Mesh>&& meshes) {
    reply::RetainedMeshes out;
    for (Mesh& mesh : meshes) {
        if (mesh.positions.empty()) continue;
        out.triangles += mesh.indices.size() / 3;
        out.vertices += mesh.positions.size() / 3;
        out.meshes.push_back(std::move(mesh));
    }
    return out;
}

} // namespace

OpeningReply OpeningReady::execute() && {
    return std::visit(
        [](auto&& r) -> OpeningReply {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::RetainMeshes>) {
                return {retain(std::move(r.meshes))};
            } else if constexpr (std::is_same_v<R, request::Cluster>) {
                // Computed before the reply is built, because braced initialisers run left to
                // right and the entries would already be moved out.
                const bool clustered = entries_clustered(r.entries);
                return {reply::Clustered{std::move(r.entries), clustered}};
            } else if constexpr (std::is_same_v<R, request::Decide>) {
                // Taking a cutter advances the cursor inside the decisions, so this must come
                // before they are moved into the reply; the component gets them back ready for the
                // following cutter.
                auto cutter = r.decisions.next();
                return {reply::Decision{std::move(cutter), std::move(r.decisions)}};
            } else if constexpr (std::is_same_v<R, request::PartBounds>) {
                return {reply::PartBounds{part_bounds_cutter(r.entries, std::move(r.mesh))}};
            } else if constexpr (std::is_same_v<R, request::Direction>) {
                return {reply::Direction{ready::probe_direction(r.probe, r.transform)}};
            } else if constexpr (std::is_same_v<R, request::PlaceParts>) {
                return {reply::PlacedParts{
                    ready::place_probe_parts(std::move(r.meshes), std::move(r.placement))}};
            } else if constexpr (std::is_same_v<R, request::HandBack>) {
                return {reply::Records{std::move(r.records), std::move(r.cutters)}};
            } else if constexpr (std::is_same_v<R, request::Merge>) {
                // Merging reads the cutters first; the reply then carries both the original list
                // and the merged one.
                auto merged = router::voids::synthesis::merge_rectangular_openings(r.cutters);
                return {reply::Merged{std::move(r.cutters), std::move(merged)}};
            } else if constexpr (std::is_same_v<R, request::ShareFrame>) {
                return {reply::SharedFrame{share_frame(r.host, std::move(r.rectangles))}};
            } else if constexpr (std::is_same_v<R, request::Reconcile>) {
                return {reply::Reconciled{reconcile(std::move(r.rectangles), r.meshes)}};
            } else if constexpr (std::is_same_v<R, request::PrepareHost>) {
                return {reply::Planar{PlanarHost::prepare(std::move(r.solid))}};
            } else if constexpr (std::is_same_v<R, request::Footprint>) {
                // The host is read here and only then handed back, which lets the component reuse
                // it for another footprint.
                auto footprint = router::voids::footprint::planar_footprint(r.solid, r.host);
                return {reply::Footprint{std::move(r.host), std::move(footprint)}};
            } else {
                // Only the scale request is left for this branch. A new request kind needs its own
                // branch above, or it is compiled against these three fields.
                return {reply::ScaledTransform{
                    scaled_host_transform(r.transform, r.unit_scale, r.rtc)}};
            }
        },
        std::move(value));
}

OpeningChild::OpeningChild(GeometryProgram program, bool frame_parts, bool in_one_go)
    : program_(std::make_unique<GeometryProgram>(std::move(program))), frame_parts_(frame_parts),
      in_one_go_(in_one_go) {}
// The special members are defined here because the header only forward-declares GeometryProgram,
// and the unique_ptr needs the complete type to destroy it.
OpeningChild::OpeningChild(OpeningChild&&) noexcept = default;
OpeningChild& OpeningChild::operator=(OpeningChild&&) noexcept = default;
OpeningChild::~OpeningChild() = default;

namespace {

Error child_protocol_error(ProgramError error) {
    std::string name = "opening child ";
    name += program_error_name(error);
    return opening_protocol_error(name);
}

// Every failure of a child reads as an opening protocol failure, except a stop, which travels
// up unchanged so that no stopped run is taken for an item that did not mesh.
Error child_failure(Error error) {
    if (error.is_stop()) return error;
    // A geometry error contributes its bare message field; other kinds contribute their rendered
    // message.
    if (const auto* plain = error.get_if<Error::Geometry>())
        return opening_protocol_error(plain->message);
    return opening_protocol_error(error.message());
}

// Both endings give a vector: frame parts as they come, a single mesh as a vector of one. A
// failure of either passes through child_failure.
Result<std::vector<Mesh>> finished(GeometryProgram&& program, bool frame_parts) {
    Result<std::vector<Mesh>> out;
    if (frame_parts) {
        out = std::move(program).finish_parts();
    } else if (auto mesh = std::move(program).finish()) {
        out.emplace().push_back(std::move(*mesh));
    } else {
        out = std::unexpected(std::move(mesh.error()));
    }
    if (!out) return std::unexpected(child_failure(std::move(out.error())));
    return out;
}

std::optional<Error> stopped() {
    if (auto stop = resource::check_current()) return Error(std::move(*stop));
    return std::nullopt;
}

} // namespace

Result<std::vector<Mesh>> OpeningChild::run(router::GeometryRouter& router,
                                            core::EntityDecoder& decoder) && {
    // The program is moved out and the pointer cleared, so a child can be run only once.
    GeometryProgram program = std::move(*program_);
    program_.reset();
    // Here the account is checked once up front, and the program's own driver does the rest; the
    // stepped path below checks before each request.
    if (in_one_go_) {
        if (auto stop = stopped()) return std::unexpected(std::move(*stop));
        if (auto ran = program.run(router, decoder); !ran)
            return std::unexpected(child_failure(std::move(ran.error())));
        return finished(std::move(program), frame_parts_);
    }
    for (;;) {
        if (auto stop = stopped()) return std::unexpected(std::move(*stop));
        auto requested = program.request();
        if (!requested) return std::unexpected(child_protocol_error(requested.error()));
        // An empty request means that the program has nothing more to ask and can be finished.
        if (!*requested) return finished(std::move(program), frame_parts_);
        auto executed = program.execute(**requested, router, decoder);
        if (!executed) return std::unexpected(child_protocol_error(executed.error()));
        if (auto accepted = program.accept(std::move(*executed), router); !accepted)
            return std::unexpected(child_protocol_error(accepted.error().error));
    }
}

OpeningReply run_child(Result<OpeningChild> child, router::GeometryRouter& router,
                       core::EntityDecoder& decoder) {
    // An error from building the child goes into the reply unchanged, without the protocol prefix.
    if (!child) return {reply::ChildParts{std::unexpected(std::move(child.error()))}};
    return {reply::ChildParts{std::move(*child).run(router, decoder)}};
}

std::optional<std::vector<RectParam>> share_frame(const RectParam& host,
                                                  std::vector<RectParam> rectangles) {
    for (const RectParam& opening : rectangles) {
        std::array<Vec3, 3> rotation{};
        // Element (i, j) is the dot product of opening axis i and host axis j. An opening turned
        // 90 degrees about z gives rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) and passes; at 45 degrees
        // elements near 0.707 appear and the whole list is refused.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                rotation[i][j] = opening.axes[i][0] * host.axes[j][0] +
                                 opening.axes[i][1] * host.axes[j][1] +
                                 opening.axes[i][2] * host.axes[j][2];
        if (!router::voids::frame_rotate::signed_permutation_map(rotation, 0.001))
            return std::nullopt;
    }
    return rectangles;
}

double meshed_volume(std::span<const Mesh> meshes) {
    double sum = 0.0;
    for (const Mesh& mesh : meshes) {
        Vec3 centre{};
        if (!mesh.positions.empty()) {
            const auto [lo, hi] = piece_bounds(mesh);
            // The origin is taken off because the volume is measured in the mesh's local
            // positions: a box from 100 to 102 with origin 100 gives centre 1.
            for (std::size_t k = 0; k < 3; ++k) centre[k] = 0.5 * (lo[k] + hi[k]) - mesh.origin[k];
        }
        // The absolute value is taken per mesh, so pieces of opposite winding add up rather than
        // cancel.
        sum += std::abs(mesh_check::volume::signed_volume_about(mesh, centre));
    }
    return sum;
}

bool reconcile(std::span<const RectParam> params, double meshed) {
    // Written as a negated comparison so that a NaN volume is refused too; it also keeps the
    // division below away from zero.
    if (params.empty() || !(meshed >= 1e-9)) return false;
    double boxed = 0.0;
    // Half extents multiply to an eighth of the box, hence the 8. Half extents 0.5, 1 and 0.1 give
    // 0.4; against a meshed 0.41 the ratio is about 0.976 and passes, against 0.42 it is about
    // 0.952 and fails.
    for (const RectParam& p : params)
        boxed += 8.0 * p.half_extents[0] * p.half_extents[1] * p.half_extents[2];
    const double ratio = boxed / meshed;
    return ratio >= 0.97 && ratio < 1.03;
}

std::optional<std::vector<RectParam>> reconcile(std::vector<RectParam> rectangles,
                                                std::span<const Mesh> meshes) {
    if (meshes.empty() || !reconcile(rectangles, meshed_volume(meshes))) return std::nullopt;
    return rectangles;
}

placement::Matrix scaled_host_transform(const placement::Matrix& transform, double unit_scale,
                                        const std::array<double, 3>& rtc) {
    placement::Matrix out = transform;
    for (std::size_t row = 0; row < 3; ++row) {
        // Column 3 is scaled along with the linear part before the offset comes off, since rtc is
        // already in metres. A translation of 5000 with scale 0.001 and rtc 2 gives 5 - 2 = 3;
        // subtracting first would give 4.998.
        for (std::size_t col = 0; col < 4; ++col) out.at(row, col) *= unit_scale;
        out.at(row, 3) -= rtc[row];
    }
    return out;
}

} // namespace tessik::geometry::program::voids
