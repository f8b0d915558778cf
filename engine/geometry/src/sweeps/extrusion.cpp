/*
 * Builds prisms and lofts as triangle meshes in the profile's own frame, with the base at z = 0,
 * and places them only at the end. The straight paths share one order: check depth and
 * coordinates, triangulate the region unless it is a sliver exempt from caps, reserve the arrays,
 * write that one triangulation as both caps, add the walls, then transform. The loft first brings
 * each ring pair to equal length and triangulates its two ends separately. Failures come back as
 * error values in place of a mesh, and no state is kept between calls.
 */
#include "sweeps/extrusion.hpp"

#include "tessik/geometry/mesh_orient.hpp"
#include "triangulation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::extrusion {

namespace {

using extrusion_generic::create_cap_mesh;
using extrusion_generic::create_side_walls;
using extrusion_generic::Ring;

constexpr double SLIVER_MIN_EXTENT = 0.001;
constexpr double SLIVER_ASPECT = 10000.0;

std::unexpected<Error> invalid(std::string message) {
    return std::unexpected(Error(Error::InvalidExtrusion{std::move(message)}));
}

// A thin strip whose caps would be needles: both extents at least 0.001 and one over 10000
// times the other. NaN coordinates are left out of the box.
bool sliver(std::span<const Vec2d> outer) {
    // For example, a 30 by 0.002 strip has a ratio of 15000 and is a sliver, while 30 by 0.0005 is
    // not, because its height is under the minimum extent, and so it is triangulated like any
    // other region.
    const profile::RingBox b = profile::ring_box(outer);
    const double w = b.xmax - b.xmin, h = b.ymax - b.ymin;
    // This test also keeps the divisions below away from a zero extent, and its negated form turns
    // NaN extents away.
    if (!(w >= SLIVER_MIN_EXTENT && h >= SLIVER_MIN_EXTENT)) return false;
    return std::max(w / h, h / w) > SLIVER_ASPECT;
}

// An empty ring passes, since all_of holds for no points, so this test says nothing about point
// counts.
bool finite_rings(const Profile2D& profile) {
    const auto finite = [](const std::vector<Vec2d>& ring) {
        return std::all_of(ring.begin(), ring.end(),
                           [](Vec2d p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    };
    return finite(profile.outer) && std::all_of(profile.holes.begin(), profile.holes.end(), finite);
}

// The prism's own vertex and index counts: the caps twice, four corners and two triangles for
// every wall edge, reserved exactly so that a large profile's arrays are neither grown by
// doubling nor left half empty.
Mesh prism_storage(const profile_generic::TriangulationOf<double>* caps, const Profile2D& profile) {
    // A square without holes has 4 ring points, 4 cap points and 6 cap indices, which gives 2 * 4
    // + 4 * 4 = 24 vertices and 2 * 6 + 6 * 4 = 36 indices.
    std::size_t ring_points = profile.outer.size();
    for (const auto& hole : profile.holes) ring_points += hole.size();
    const std::size_t cap_points = caps ? caps->points.size() : 0;
    const std::size_t cap_indices = caps ? caps->indices.size() : 0;
    return Mesh::with_capacity(2 * cap_points + 4 * ring_points, 2 * cap_indices + 6 * ring_points);
}

// Expects a depth above 0, because create_cap_mesh takes a cap at exactly z = 0.0 for the bottom
// one and reverses its triangles. With null caps only the walls are written, which leaves the
// prism open at both ends.
void build_prism(Mesh& mesh, const profile_generic::TriangulationOf<double>* caps,
                 const Profile2D& profile, double depth) {
    if (caps) {
        create_cap_mesh(*caps, {0, 0, -1}, mesh, 0.0);
        create_cap_mesh(*caps, {0, 0, 1}, mesh, depth);
    }
    create_side_walls(profile.outer, Ring::Outer, mesh, 0.0, depth);
    for (const auto& hole : profile.holes) create_side_walls(hole, Ring::Hole, mesh, 0.0, depth);
}

} // namespace

// Works in three stages: an optional triangulation, a prism along +z, then placement. The depth
// test is written in the negative so that NaN is refused together with zero and negative values.
Result<Mesh> extrude_profile(const Profile2D& profile, const Transform& transform, double depth) {
    if (!(depth > 0)) return invalid("Depth must be positive");
    // Walls built from a non-finite point would carry it into the mesh (the caps refuse it, but
    // a sliver has none); such a region is refused outright.
    if (!finite_rings(profile)) return invalid("Profile has a non-finite coordinate");
    // Stays empty for a sliver, and that emptiness is what tells prism_storage and build_prism to
    // leave the caps out.
    std::optional<profile_generic::TriangulationOf<double>> caps;
    // A ring of fewer than three points skips the sliver rule and goes to the triangulator, so
    // that it cannot pass as a region with walls only.
    if (profile.outer.size() < 3 || !sliver(profile.outer)) {
        auto t = profile_generic::triangulate_rings(profile.outer, profile.holes);
        if (!t) return std::unexpected(std::move(t.error()));
        caps = std::move(*t);
    }
    Mesh mesh = prism_storage(caps ? &*caps : nullptr, profile);
    build_prism(mesh, caps ? &*caps : nullptr, profile, depth);
    // The transform has to come after the caps and walls, which are laid out by local z: once a
    // cap is moved, its height no longer tells bottom from top.
    if (transform) extrusion_generic::apply_transform_generic(mesh, *transform);
    return mesh;
}

// Each region is extruded and placed by itself before it is merged, and regions are not united, so
// touching ones keep their own walls. No regions at all give an empty mesh, not an error.
Result<Mesh> extrude_regions(std::span<const Profile2D> profiles, const Transform& transform,
                             double depth) {
    if (profiles.size() == 1) return extrude_profile(profiles.front(), transform, depth);
    Mesh out;
    for (const Profile2D& profile : profiles) {
        auto part = extrude_profile(profile, transform, depth);
        // One refused region refuses the whole set; the parts merged so far are dropped.
        if (!part) return part;
        out.merge(*part);
    }
    return out;
}

// Differs from extrude_profile in calling the polygon triangulator directly, so short rings have
// to be refused here first, and in having caps in every mesh it returns.
Result<Mesh> extrude_profile_watertight(const Profile2D& profile, const Transform& transform,
                                        double depth) {
    if (!(depth > 0)) return invalid("Depth must be positive");
    if (profile.outer.size() <= 2) return invalid("Outer boundary needs >= 3 vertices");
    for (const auto& hole : profile.holes) {
        if (hole.size() < 3) return invalid("Hole ring needs >= 3 vertices");
    }
    if (!finite_rings(profile)) return invalid("Profile has a non-finite coordinate");
    // No constrained triangulator in the library yet: the ear-clipping path serves every cap.
    auto indices = triangulation::triangulate_polygon_with_holes(profile.outer, profile.holes);
    if (!indices)
        return invalid(fmt::format("cap triangulation failed: {}", indices.error().message()));
    // The cap points must stand in the order in which the triangulator numbered them: the outer
    // ring, then each hole in turn. The triangulator gives no numbers to holes of fewer than three
    // points, but those were refused above, so the two lists agree.
    profile_generic::TriangulationOf<double> caps;
    caps.points.reserve(profile.outer.size());
    for (const Vec2d& p : profile.outer) caps.points.push_back({p.x, p.y});
    for (const auto& hole : profile.holes)
        for (const Vec2d& p : hole) caps.points.push_back({p.x, p.y});
    caps.indices = std::move(*indices);
    Mesh mesh = prism_storage(&caps, profile);
    build_prism(mesh, &caps, profile, depth);
    (void)mesh_orient::orient_mesh_outward_verdict(mesh);
    // Placement follows the orientation step, which thus works on the untransformed prism; a
    // mirroring matrix then has its winding reversed inside apply_transform_generic.
    if (transform) extrusion_generic::apply_transform_generic(mesh, *transform);
    return mesh;
}

// Walks the loop by arc length. The triangle (0,0), (3,0), (0,4) has the running lengths 3, 8 and
// 12, so a count of 4 puts targets at 0, 3, 6 and 9 and yields (0,0), (3,0), (1.2,2.4) and (0,3).
// A corner that falls between two targets, here (0,4), is not kept.
std::vector<Vec2d> resample_loop(std::span<const Vec2d> loop, std::size_t count) {
    const std::size_t n = loop.size();
    if (n == 0 || count == 0) return {};
    // Entry i is the length from the first point to point i, and entry n, which includes the
    // closing edge, is the perimeter.
    std::vector<double> cumulative(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        const Vec2d d = loop[i % n] - loop[i - 1];
        cumulative[i] = cumulative[i - 1] + std::hypot(d.x, d.y);
    }
    const double perimeter = cumulative[n];
    // The result then has the loop's own size rather than `count`, so a caller must not take the
    // size for granted.
    if (!(perimeter > 0)) return {loop.begin(), loop.end()};
    std::vector<Vec2d> out;
    out.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const double target = static_cast<double>(j) / static_cast<double>(count) * perimeter;
        // The number of c_1 .. c_n not beyond the target, capped at n - 1.
        const auto past = std::upper_bound(cumulative.begin() + 1, cumulative.end(), target);
        // The cap keeps s + 1 within the cumulative list even if no entry lies beyond the target.
        // In the triangle above, target 6 has one entry (3) not beyond it, so s is 1, the edge
        // from (3,0) to (0,4).
        const std::size_t s =
            std::min(static_cast<std::size_t>(past - (cumulative.begin() + 1)), n - 1);
        const double span = cumulative[s + 1] - cumulative[s];
        // For target 6 this is (6 - 3) / 5 = 0.6. An edge without length gives 0 instead of a
        // division by zero.
        const double t = span > 0 ? (target - cumulative[s]) / span : 0.0;
        const Vec2d p = loop[s], q = loop[(s + 1) % n];
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
    return out;
}

// Vertex i of one result is later joined to vertex i of the other, counting from each loop's first
// point; no search is made for a better starting point.
std::pair<std::vector<Vec2d>, std::vector<Vec2d>> match_loop_lengths(std::span<const Vec2d> a,
                                                                     std::span<const Vec2d> b) {
    if (a.size() == b.size()) return {{a.begin(), a.end()}, {b.begin(), b.end()}};
    if (a.size() < b.size()) return {resample_loop(a, b.size()), {b.begin(), b.end()}};
    return {{a.begin(), a.end()}, resample_loop(b, a.size())};
}

// Writes four vertices of its own for every quad, so neighbouring quads share none and each keeps
// a flat normal.
void create_lofted_side_walls(std::span<const Vec2d> bottom, std::span<const Vec2d> top, Ring role,
                              Mesh& mesh, double depth) {
    const std::size_t n = bottom.size();
    // Unequal sizes can still arrive here, because resample_loop returns a loop without length at
    // its old size; indexing `top` by the bottom's count would then run past its end.
    if (n != top.size() || n < 2) return;
    // True for a counter-clockwise outer ring and for a clockwise hole, the two cases in which the
    // cross product below already points out of the material. In the others both the normal and
    // the triangle order are reversed, and they must change together.
    const bool flag = (profile::shoelace2(bottom) >= 0) != (role == Ring::Hole);
    const double sign = flag ? 1.0 : -1.0;
    auto b = static_cast<std::uint32_t>(mesh.vertex_count());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t next = (i + 1) % n;
        const Vec3d e1{bottom[next].x - bottom[i].x, bottom[next].y - bottom[i].y, 0.0};
        const Vec3d e2{top[i].x - bottom[i].x, top[i].y - bottom[i].y, depth};
        // On the counter-clockwise bottom edge (0,0) to (1,0) under a vertical wall of depth d,
        // this is (1,0,0) x (0,0,d) = (0,-d,0), which points away from the region.
        const Vec3d normal = cross(e1, e2);
        const double l = length(normal);
        // Skips quads whose normal has no usable length, NaN included. `b` moves on only when four
        // vertices were added, so the later indices still match.
        if (!(l > 1e-10)) continue;
        const std::array<double, 3> nn{sign * normal.x / l, sign * normal.y / l,
                                       sign * normal.z / l};
        mesh.add_vertex({bottom[i].x, bottom[i].y, 0.0}, nn);
        mesh.add_vertex({bottom[next].x, bottom[next].y, 0.0}, nn);
        mesh.add_vertex({top[next].x, top[next].y, depth}, nn);
        mesh.add_vertex({top[i].x, top[i].y, depth}, nn);
        if (flag)
            mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        else
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
        b += 4;
    }
}

// The caps are triangulated from the matched rings, not from the caller's, so that cap borders and
// walls run through the same points.
Result<Mesh> extrude_profile_lofted(const Profile2D& bottom, const Profile2D& top,
                                    const Transform& transform, double depth) {
    if (!(depth > 0)) return invalid("Depth must be positive");
    if (bottom.outer.size() <= 2 || top.outer.size() <= 2)
        return std::unexpected(Error(
            Error::InvalidProfile{"Lofted extrusion requires both profiles to have ≥3 vertices"}));
    if (!finite_rings(bottom) || !finite_rings(top))
        return invalid("Profile has a non-finite coordinate");
    auto [bottom_outer, top_outer] = match_loop_lengths(bottom.outer, top.outer);
    std::vector<std::vector<Vec2d>> bottom_holes, top_holes;
    const std::size_t pairs = std::min(bottom.holes.size(), top.holes.size());
    for (std::size_t h = 0; h < pairs; ++h) {
        // Both rings of a pair are skipped together, which keeps the two hole lists of equal
        // length and lets one index serve both in the wall loop.
        if (bottom.holes[h].size() <= 2 || top.holes[h].size() <= 2) continue;
        auto [b, t] = match_loop_lengths(bottom.holes[h], top.holes[h]);
        bottom_holes.push_back(std::move(b));
        top_holes.push_back(std::move(t));
    }
    // Each end gets its own triangulation, since a diagonal that suits the bottom outline need not
    // lie inside the top one.
    auto bottom_cap = profile_generic::triangulate_rings(bottom_outer, bottom_holes);
    if (!bottom_cap) return std::unexpected(std::move(bottom_cap.error()));
    auto top_cap = profile_generic::triangulate_rings(top_outer, top_holes);
    if (!top_cap) return std::unexpected(std::move(top_cap.error()));
    std::size_t hole_points = 0;
    for (const auto& hole : bottom_holes) hole_points += hole.size();
    Mesh mesh = Mesh::with_capacity(bottom_cap->points.size() + 4 * bottom_outer.size() +
                                        top_cap->points.size() + 4 * hole_points,
                                    bottom_cap->indices.size() + 6 * bottom_outer.size() +
                                        top_cap->indices.size());
    create_cap_mesh(*bottom_cap, {0, 0, -1}, mesh, 0.0);
    create_cap_mesh(*top_cap, {0, 0, 1}, mesh, depth);
    create_lofted_side_walls(bottom_outer, top_outer, Ring::Outer, mesh, depth);
    for (std::size_t h = 0; h < bottom_holes.size(); ++h)
        create_lofted_side_walls(bottom_holes[h], top_holes[h], Ring::Hole, mesh, depth);
    if (transform) extrusion_generic::apply_transform_generic(mesh, *transform);
    return mesh;
}

void apply_transform(Mesh& mesh, const math::ColumnMajorMatrix4& matrix) {
    extrusion_generic::apply_transform_generic(mesh, matrix);
}

// Only the third column changes, so points at z = 0 stay put and the top cap slides without
// turning. For direction (3,0,4) the column is (0.6, 0, 0.8), and a point at z = 10 moves by 6 in
// x and ends at z = 8.
math::ColumnMajorMatrix4 direction_shear(const Vec3d& direction) {
    math::ColumnMajorMatrix4 m = math::ColumnMajorMatrix4::identity();
    const double l = length(direction);
    // A direction of zero or non-finite length gives the identity, that is, an extrusion straight
    // along +z.
    if (!(l > 0) || !std::isfinite(l)) return m;
    m.at(0, 2) = direction.x / l;
    m.at(1, 2) = direction.y / l;
    m.at(2, 2) = direction.z / l;
    return m;
}

} // namespace tessik::geometry::extrusion
