#include "tessik/geometry/program/voids/probe.hpp"

#include <cmath>
#include <limits>

#include "tessik/geometry/router/transforms.hpp"
#include "tessik/geometry/router/voids/geom.hpp"

namespace tessik::geometry::program::voids {

namespace opening_bounds {

std::pair<Vec3, Vec3> evaluate(const Mesh& mesh, const placement::Matrix& transform,
                               const std::array<double, 3>& offset) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 lo{inf, inf, inf};
    Vec3 hi{-inf, -inf, -inf};
    const auto add = [&](double x, double y, double z) {
        const auto& m = transform.e;
        double p[3];
        for (int r = 0; r < 3; ++r) p[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
        const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
        for (int k = 0; k < 3; ++k) {
            const double v = w != 0.0 ? p[k] / w : p[k];
            if (std::isnan(v)) continue;
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    };
    const auto& o = mesh.origin;
    if (mesh.positions.empty()) add(o[0], o[1], o[2]);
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

namespace {

std::optional<Vec3> linear_unit(const placement::Matrix& m, const Vec3& d) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) out[r] = m.e[r] * d[0] + m.e[4 + r] * d[1] + m.e[8 + r] * d[2];
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (!(length >= 1e-12)) return std::nullopt;
    for (double& c : out) c /= length;
    return out;
}

} // namespace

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

ProbePlacement place_probe_parts(std::vector<Mesh> meshes, ProbePlacement placement) {
    const router::transforms::WorldFrame world{placement.frame_offset};
    for (Mesh& mesh : meshes) {
        auto clean = router::voids::hygiene::clean_opening_item(std::move(mesh), placement.sliver);
        if (!clean) continue;
        if (placement.collect_meshes) {
            world.transform_mesh_world_framed(*clean, placement.transform,
                                              world.needs_local_frame(*clean, placement.transform));
            placement.world_meshes.push_back(std::move(*clean));
            continue;
        }
        const auto [lo, hi] =
            opening_bounds::evaluate(*clean, placement.transform, placement.frame_offset);
        placement.entries.push_back({lo, hi, placement.direction_hint});
    }
    return placement;
}

} // namespace ready

OpeningPoll OpeningProgram::poll() {
    return OpeningPoll::error(opening_protocol_error("opening probe reply pending"));
}

void OpeningProgram::resume(OpeningReply&&, router::GeometryRouter&) {}

OpeningReply OpeningProgram::source(std::uint8_t, router::GeometryRouter&, core::EntityDecoder&,
                                    const core::DecodedEntity&) {
    return OpeningReply::failure("opening probe source");
}

Result<OpeningChild> OpeningProgram::child(router::GeometryRouter&) const {
    return std::unexpected(opening_protocol_error("opening probe child"));
}

void OpeningProgram::complete(Error error) {
    state_ = State::Complete;
    pending_ = OpeningPoll::error(std::move(error));
}

} // namespace tessik::geometry::program::voids
