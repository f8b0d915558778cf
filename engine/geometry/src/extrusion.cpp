/*
 * Sweeps 2D profiles from z = 0 to a depth, giving side walls and usually two caps, and then
 * applies an optional transform. Both single-profile functions validate first, triangulate next,
 * and leave the assembly to build_prism. extrude_profile omits the caps of very thin strips; the
 * watertight variant always builds them and also runs an orientation pass. Failures come back as
 * errors without a partial mesh.
 */
#include "tessik/geometry/extrusion.hpp"

#include "tessik/geometry/mesh_orient.hpp"
#include "tessik/geometry/triangulation.hpp"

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
    const profile::RingBox b = profile::ring_box(outer);
    const double w = b.xmax - b.xmin, h = b.ymax - b.ymin;
    // The negated form also turns away NaN extents, and it keeps zero out of the divisions below.
    if (!(w >= SLIVER_MIN_EXTENT && h >= SLIVER_MIN_EXTENT)) return false;
    // A strip of 40 by 0.002 has ratio 20000 and counts as a sliver; 10 by 0.002 has 5000 and does
    // not.
    return std::max(w / h, h / w) > SLIVER_ASPECT;
}

// Has to run before the sliver test, whose box leaves NaN coordinates out and so cannot reveal
// them. Empty rings pass.
bool finite_rings(const Profile2D& profile) {
    const auto finite = [](const std::vector<Vec2d>& ring) {
        return std::all_of(ring.begin(), ring.end(),
                           [](Vec2d p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    };
    return finite(profile.outer) && std::all_of(profile.holes.begin(), profile.holes.end(), finite);
}

// Null caps mean walls only. Both caps share one triangulation, and create_cap_mesh reverses it at
// z = 0 alone, so the depth must not be 0 or the top cap would face down too.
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

Result<Mesh> extrude_profile(const Profile2D& profile, const Transform& transform, double depth) {
    // Written as a negation so that a NaN depth is refused as well.
    if (!(depth > 0)) return invalid("Depth must be positive");
    // Walls built from a non-finite point would carry it into the mesh (the caps refuse it, but
    // a sliver has none); such a region is refused outright.
    if (!finite_rings(profile)) return invalid("Profile has a non-finite coordinate");
    std::optional<profile_generic::TriangulationOf<double>> caps;
    // An outline of fewer than three points skips the sliver test and is left to the triangulator.
    if (profile.outer.size() < 3 || !sliver(profile.outer)) {
        auto t = profile_generic::triangulate_rings(profile.outer, profile.holes);
        if (!t) return std::unexpected(std::move(t.error()));
        caps = std::move(*t);
    }
    const std::size_t cap_points = caps ? caps->points.size() : 0;
    const std::size_t cap_indices = caps ? caps->indices.size() : 0;
    // Room for both caps and the outer walls: a square with 4 cap points and 6 cap indices
    // reserves 16 vertices and 36 indices. Hole walls are not counted.
    Mesh mesh = Mesh::with_capacity(2 * cap_points + 2 * profile.outer.size(),
                                    2 * cap_indices + 6 * profile.outer.size());
    build_prism(mesh, caps ? &*caps : nullptr, profile, depth);
    if (transform) extrusion_generic::apply_transform_generic(mesh, *transform);
    return mesh;
}

// Regions are extruded separately and merged in order. No profile gives an empty mesh, and one
// failing region fails the whole call, discarding the parts already built.
Result<Mesh> extrude_regions(std::span<const Profile2D> profiles, const Transform& transform,
                             double depth) {
    if (profiles.size() == 1) return extrude_profile(profiles.front(), transform, depth);
    Mesh out;
    for (const Profile2D& profile : profiles) {
        auto part = extrude_profile(profile, transform, depth);
        if (!part) return part;
        out.merge(*part);
    }
    return out;
}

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
    profile_generic::TriangulationOf<double> caps;
    // The cap indices count through the outer ring and then the holes in order, so the points must
    // be laid out in the same sequence.
    caps.points.reserve(profile.outer.size());
    for (const Vec2d& p : profile.outer) caps.points.push_back({p.x, p.y});
    for (const auto& hole : profile.holes)
        for (const Vec2d& p : hole) caps.points.push_back({p.x, p.y});
    caps.indices = std::move(*indices);
    Mesh mesh = Mesh::with_capacity(2 * caps.points.size() + 2 * profile.outer.size(),
                                    2 * caps.indices.size() + 6 * profile.outer.size());
    build_prism(mesh, &caps, profile, depth);
    (void)mesh_orient::orient_mesh_outward_verdict(mesh);
    // Comes after the orientation pass; a mirroring matrix reverses the winding itself, so the
    // facing is kept.
    if (transform) extrusion_generic::apply_transform_generic(mesh, *transform);
    return mesh;
}

void apply_transform(Mesh& mesh, const math::ColumnMajorMatrix4& matrix) {
    extrusion_generic::apply_transform_generic(mesh, matrix);
}

// Only the third column changes, so z becomes distance along the unit direction while x and y
// stay. Direction (3, 0, 4) gives the column (0.6, 0, 0.8), which takes (1, 0, 10) to (7, 0, 8).
math::ColumnMajorMatrix4 direction_shear(const Vec3d& direction) {
    math::ColumnMajorMatrix4 m = math::ColumnMajorMatrix4::identity();
    const double l = length(direction);
    // A zero, NaN or infinite length has no usable direction and leaves the identity, a straight
    // extrusion along z.
    if (!(l > 0) || !std::isfinite(l)) return m;
    m.at(0, 2) = direction.x / l;
    m.at(1, 2) = direction.y / l;
    m.at(2, 2) = direction.z / l;
    return m;
}

} // namespace tessik::geometry::extrusion
