/*
 * Replaces a host mesh with a fresh extrusion of its profile after openings have been subtracted
 * from that profile. The footprint functions decide whether an opening can be expressed in the
 * host's profile plane. try_bool2d_cut first checks that the uncut profile reproduces the host,
 * then subtracts, extrudes and tests closure. try_cut adds the residual stage, where leftover
 * openings are cut on the new host under a child execution and captured telemetry. A refusal at
 * any stage becomes NotApplicable, and the caller's host is left unmodified.
 */
#include "router/voids/strategy/bool2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "bool2d/bool2d.hpp"
#include "exact_topology.hpp"
#include "math/homogeneous.hpp"
#include "math/mat4.hpp"
#include "mesh_check/volume.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/prism_cut/planar_correction.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"

namespace tessik::geometry::router::voids {

namespace {

// Minimum and maximum corner of the f32 positions (NaN skipped), zero size without positions.
std::array<float, 6> f32_box(const Mesh& mesh) {
    if (mesh.positions.size() < 3) return {0, 0, 0, 0, 0, 0};
    std::array<float, 6> b;
    for (std::size_t k = 0; k < 3; ++k) {
        // Inverted extremes let the first real coordinate replace both bounds. An axis whose
        // values are all NaN stays inverted.
        b[k] = std::numeric_limits<float>::max();
        b[k + 3] = -std::numeric_limits<float>::max();
    }
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = mesh.positions[i + k];
            if (std::isnan(v)) continue;
            b[k] = std::min(b[k], v);
            b[k + 3] = std::max(b[k + 3], v);
        }
    return b;
}

// Measuring about the box centre keeps the summed terms small for a mesh far from its coordinate
// origin. The absolute value drops the winding sign, so host and solid can be compared even if
// they are wound oppositely.
double volume_about_box_centre(const Mesh& mesh) {
    const std::array<float, 6> b = f32_box(mesh);
    const std::array<double, 3> centre = {(double(b[0]) + double(b[3])) * 0.5,
                                          (double(b[1]) + double(b[4])) * 0.5,
                                          (double(b[2]) + double(b[5])) * 0.5};
    return std::fabs(mesh_check::volume::signed_volume_about(mesh, centre));
}

// Casts a ray towards +x and flips the answer at each edge crossed, with j trailing i so the
// closing edge is included. For the square (0,0) to (2,2) and the point (1,1), only the edge at x
// = 2 lies to the right, so one flip gives true. An empty ring skips the loop and gives false.
bool inside_ring(const Vec2d& p, std::span<const Vec2d> ring) {
    bool inside = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Vec2d& a = ring[j];
        const Vec2d& b = ring[i];
        // The half-open test counts a vertex shared by two edges consistently and rejects
        // horizontal edges, so the division below never has a zero denominator.
        if ((p.y < a.y) != (p.y < b.y)) {
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

// A negative direction moves the extrusion down its local z by the depth: with depth 3 it spans
// [-3, 0] instead of [0, 3]. PlanarHost::prepare describes the same extent through z_low and
// z_high, so the two must stay in step.
extrusion::Transform extra_placement(double direction_sign, double depth) {
    if (!(direction_sign < 0.0)) return std::nullopt;
    math::ColumnMajorMatrix4 m;
    m.at(2, 3) = -depth;
    return m;
}

std::size_t open_edge_count(const Mesh& mesh) {
    return mesh_check::closure::undirected_defect_count(mesh);
}

} // namespace

namespace bool2d_path {

bool enabled() {
    static const bool on = rect_fast::switch_value_on(std::getenv("TESSIK_VOID_2D"));
    return on;
}

bool reconcile_solid(const Mesh& host, const Mesh& solid) {
    std::array<float, 6> hb = f32_box(host);
    for (std::size_t k = 0; k < 3; ++k) {
        // Host positions are stored relative to its origin, while the solid was placed in model
        // coordinates. The sum is formed in double and narrowed afterwards, so a large origin is
        // not rounded before the addition.
        hb[k] = float(double(hb[k]) + host.origin[k]);
        hb[k + 3] = float(double(hb[k + 3]) + host.origin[k]);
    }
    const std::array<float, 6> sb = f32_box(solid);
    for (std::size_t k = 0; k < 3; ++k) {
        // A host 10 units long along this axis gets 0.205 of slack. A flat axis uses the 0.001
        // floor and still gets about 0.005.
        const float t = std::max(hb[k + 3] - hb[k], 0.001f) * 0.02f + 0.005f;
        // The negated comparisons make a NaN bound count as a mismatch.
        if (!(std::fabs(hb[k] - sb[k]) <= t) || !(std::fabs(hb[k + 3] - sb[k + 3]) <= t))
            return false;
    }
    const double vh = volume_about_box_centre(host);
    const double vs = volume_about_box_centre(solid);
    // Besides refusing degenerate or NaN volumes, this keeps the divisor below away from zero.
    // With a host volume of 10, a solid of 9.8 is accepted and one of 10.5 is refused.
    if (!(vh >= 1e-9) || !(vs >= 1e-9)) return false;
    const double ratio = vs / vh;
    return ratio >= 0.97 && ratio < 1.03;
}

bool residual_sound(const Mesh& host, const Mesh& result) {
    const std::size_t before = open_edge_count(host);
    // Four times the host's count, saturating where it would overflow (2^62 on 64-bit targets).
    constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
    const std::size_t limit = before > MAX / 4 ? MAX : 4 * before;
    // The floor of 64 governs for nearly closed hosts: 5 open edges give 20, raised to 64, while
    // 20 open edges give a limit of 80.
    return open_edge_count(result) <= std::max<std::size_t>(limit, 64);
}

} // namespace bool2d_path

namespace footprint {

std::optional<std::vector<Vec2d>> opening_solid_footprint(const probe::ExtrudedSolidInfo& opening,
                                                          const HostFrame& host, double z_low,
                                                          double z_high, double tolerance) {
    // The result carries a single outer ring, so an opening whose own profile has holes cannot be
    // represented.
    if (!opening.profile.holes.empty()) return std::nullopt;
    const Vec3d d =
        math::homogeneous::map_direction(opening.transform, {0.0, 0.0, opening.direction_sign});
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 1e-9)) return std::nullopt;
    const double dot =
        (d.x * host.direction[0] + d.y * host.direction[1] + d.z * host.direction[2]) / len;
    // The absolute value accepts openings extruded against the host's direction as well as along
    // it. The bound allows roughly 0.08 degrees of tilt.
    if (!(std::fabs(dot) >= 0.999999)) return std::nullopt;

    // Takes opening profile coordinates straight to host profile coordinates: the opening's
    // placement first, then the host's inverse.
    const math::ColumnMajorMatrix4 m{math::mat4::mul(opening.transform.e, host.inverse.e)};
    const double h = std::fabs(z_high - z_low) * 1e-4 + 1e-6;
    double zmin = std::numeric_limits<double>::infinity();
    double zmax = -std::numeric_limits<double>::infinity();
    std::vector<Vec2d> points;
    points.reserve(opening.profile.outer.size());
    for (const Vec2d& p : opening.profile.outer) {
        const Vec3d bottom = math::homogeneous::map_point(m, {p.x, p.y, 0.0});
        const Vec3d top =
            math::homogeneous::map_point(m, {p.x, p.y, opening.direction_sign * opening.depth});
        // Both ends of a profile point must land on the same spot in the host's plane, otherwise
        // one ring could not describe the opening over the whole depth. For a host 3 deep the
        // permitted drift is 0.000301 per axis.
        if (!(std::fabs(bottom.x - top.x) <= h) || !(std::fabs(bottom.y - top.y) <= h))
            return std::nullopt;
        points.push_back({bottom.x, bottom.y});
        zmin = std::min({zmin, bottom.z, top.z});
        zmax = std::max({zmax, bottom.z, top.z});
    }
    // For a host spanning [0, 3], an opening spanning [-0.1, 3.1] passes and one spanning [0, 2.9]
    // is refused. An empty profile leaves the infinities in place and is refused here too.
    if (!(zmin <= z_low + tolerance) || !(zmax >= z_high - tolerance)) return std::nullopt;
    if (points.size() <= 2) return std::nullopt;
    double area = 0.0;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
        area += points[j].x * points[i].y - points[i].x * points[j].y;
    // The shoelace sum is twice the signed area, so either winding is accepted and a ring with
    // exactly zero area is refused.
    if (area == 0.0) return std::nullopt;
    return points;
}

bool footprint_interior(std::span<const Vec2d> points, const Profile2D& profile) {
    if (points.empty()) return true;
    if (profile.outer.size() <= 2) return false;
    for (const Vec2d& p : points) {
        if (!inside_ring(p, profile.outer)) return false;
        for (const std::vector<Vec2d>& hole : profile.holes)
            if (hole.size() > 2 && inside_ring(p, hole)) return false;
    }
    return true;
}

std::optional<PlanarHost> PlanarHost::prepare(probe::ExtrudedSolidInfo solid) {
    const auto inverse = math::mat4::inverse(solid.transform.e);
    if (!inverse) return std::nullopt;
    const Vec3d d =
        math::homogeneous::map_direction(solid.transform, {0.0, 0.0, solid.direction_sign});
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 1e-9)) return std::nullopt;
    PlanarHost host;
    host.inverse = math::ColumnMajorMatrix4{*inverse};
    host.direction = {d.x / len, d.y / len, d.z / len};
    if (solid.direction_sign >= 0.0)
        host.z_high = solid.depth;
    else
        host.z_low = -solid.depth;
    host.tolerance = std::fabs(solid.depth) * 1e-6 + 1e-9;
    // The move comes last because the direction, depth and sign are read from solid above.
    host.solid = std::move(solid);
    return host;
}

std::optional<std::vector<Vec2d>> planar_footprint(const probe::ExtrudedSolidInfo& opening,
                                                   const PlanarHost& host) {
    auto points =
        opening_solid_footprint(opening, host.frame(), host.z_low, host.z_high, host.tolerance);
    if (!points || !footprint_interior(*points, host.solid.profile)) return std::nullopt;
    return points;
}

} // namespace footprint

std::optional<Bool2dResult> try_bool2d_cut(program::execute::Execution&, const Mesh& host,
                                           const strategy::Bool2dCut& cut) {
    const extrusion::Transform extra = extra_placement(cut.direction_sign, cut.depth);
    Result<Mesh> solid = extrusion::extrude_profile(cut.profile, extra, cut.depth);
    if (!solid) return std::nullopt;
    extrusion::apply_transform(*solid, cut.transform);
    // The result will replace the host mesh entirely, so the uncut profile has to reproduce that
    // mesh first. A host that no longer matches its profile would otherwise lose its differences.
    if (!bool2d_path::reconcile_solid(host, *solid)) return std::nullopt;

    std::vector<bool2d::Ring> rings;
    rings.reserve(cut.footprints.size());
    for (const Profile2D& f : cut.footprints) rings.push_back(f.outer);
    Profile2D result;
    // The number of pieces the subtraction reports. Anything but 1 is refused below, because the
    // result is carried on as one profile.
    std::size_t regions = 0;
    std::vector<Profile2D> covered;
    if (cut.rest) {
        Result<bool2d::StagedProfile> staged =
            bool2d::subtract_staged_2d_counted(cut.profile, rings);
        if (!staged) return std::nullopt;
        result = std::move(staged->profile);
        regions = staged->pieces;
        covered = std::move(staged->covered);
    } else {
        Result<bool2d::CountedProfile> counted =
            bool2d::subtract_multiple_2d_counted(cut.profile, rings);
        if (!counted) return std::nullopt;
        result = std::move(counted->profile);
        regions = counted->pieces;
    }
    // A footprint that only notches the outline adds no hole and is no through opening here.
    if (regions != 1 || result.holes.size() <= cut.profile.holes.size()) return std::nullopt;

    math::ColumnMajorMatrix4 placement = cut.transform;
    // Moving the origin into the placement yields vertices relative to host.origin, which
    // extrude_placed then stores on the mesh. Dropping either half would displace the result by
    // the origin.
    for (std::size_t k = 0; k < 3; ++k) placement.at(k, 3) -= host.origin[k];
    const auto extrude_placed = [&](const Profile2D& profile) -> std::optional<Mesh> {
        Result<Mesh> mesh = extrusion::extrude_profile_watertight(profile, extra, cut.depth);
        if (!mesh) return std::nullopt;
        extrusion::apply_transform(*mesh, placement);
        mesh->origin = host.origin;
        return std::move(*mesh);
    };
    std::optional<Mesh> cut_host = extrude_placed(result);
    if (!cut_host) return std::nullopt;
    // Thin triangles go before the closure test, so the test judges the mesh that is actually
    // returned.
    cut_host->drop_thin_triangles_inner(0, 0x1p-16);
    if (!exact_topology::strict_closed_mesh(*cut_host)) return std::nullopt;

    Bool2dResult out{std::move(*cut_host), {}};
    out.pieces.reserve(covered.size());
    for (const Profile2D& piece : covered) {
        std::optional<Mesh> mesh = extrude_placed(piece);
        if (!mesh) return std::nullopt;
        out.pieces.push_back(std::move(*mesh));
    }
    // Recorded after the last point of refusal, so a failed attempt leaves no event behind.
    telemetry_transaction::record(
        telemetry_transaction::Event::bool2d_fired(cut.footprints.size()));
    return out;
}

namespace strategy::bool2d {

StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context, std::uint32_t host_id) {
    if (!context.bool2d) return NotApplicable{};
    const Bool2dCut& cut = *context.bool2d;
    if (!cut.rest) {
        std::optional<Bool2dResult> result = try_bool2d_cut(execution, host, cut);
        if (!result) return NotApplicable{};
        return Finished{std::move(result->host)};
    }

    // Events raised inside the lambda are held back until commit, which is reached only when a
    // mesh came out.
    auto [mesh, events] = telemetry_transaction::capture([&]() -> std::optional<Mesh> {
        std::optional<Bool2dResult> result = try_bool2d_cut(execution, host, cut);
        if (!result) return std::nullopt;
        // Covered pieces need the planar correction below, so with prism_cut disabled the attempt
        // ends before the costly residual cut.
        if (!result->pieces.empty() && !prism_cut::enabled()) return std::nullopt;
        // The residual runs the full cascade on a separate execution. Its effects reach the
        // caller's execution through accept, after the last check has passed; an earlier return
        // discards them with the child.
        program::execute::Execution child(execution.quality());
        Mesh residual = apply_void_context(child, std::move(result->host), *cut.rest, host_id);
        std::optional<Mesh> corrected = prism_cut::correct_planar_overlap(residual, result->pieces);
        if (!corrected) return std::nullopt;
        if (!bool2d_path::residual_sound(host, *corrected)) return std::nullopt;
        execution.accept(std::move(child));
        return corrected;
    });
    if (!mesh) return NotApplicable{};
    std::move(events).commit();
    return Finished{std::move(*mesh)};
}

} // namespace strategy::bool2d

} // namespace tessik::geometry::router::voids
