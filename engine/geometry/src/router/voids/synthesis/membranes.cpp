/*
 * Finds back-to-back caps in two passes over the triangles. The first sorts each cap by its
 * quantised height along the axis and grows, for each height and facing, a rectangle around the
 * cap centroids. Heights where the two facings overlap enough become membranes, and the second
 * pass copies the triangles whose recorded centroid lies outside them. The passes share one record
 * per triangle, so they must number triangles alike. A mesh that is too small, flat, badly indexed
 * or without a membrane comes back unchanged.
 */
#include "router/voids/synthesis/membranes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::synthesis {

namespace {

// The key of a triangle that is degenerate or not across the axis; the second pass keeps such a
// triangle without a lookup.
constexpr std::int64_t NO_PLANE = std::numeric_limits<std::int64_t>::min();
constexpr double MIN_OVERLAP = 0.001;
// Slack on the membrane rectangle in the second pass, so that a centroid on its very edge is not
// kept because of rounding.
constexpr double GROWTH = 1e-4;

struct Rect {
    double ulo, uhi, vlo, vhi;
    void widen(double u, double v) {
        ulo = std::min(ulo, u);
        uhi = std::max(uhi, u);
        vlo = std::min(vlo, v);
        vhi = std::max(vhi, v);
    }
};

struct Sides {
    std::optional<Rect> up;
    std::optional<Rect> down;
};

struct CapRecord {
    std::int64_t key = NO_PLANE;
    double u = 0.0;
    double v = 0.0;
};

// Ties go to the later axis: extents 2, 2, 1 give y, and a cube gives z.
Vec3d axis_of_largest_extent(const Mesh& mesh) {
    const auto [lo, hi] = mesh.bounds();
    const double ex = double(hi[0]) - lo[0], ey = double(hi[1]) - lo[1], ez = double(hi[2]) - lo[2];
    if (ex > ey && ex > ez) return {1, 0, 0};
    if (ey >= ex && ey > ez) return {0, 1, 0};
    return {0, 0, 1};
}

} // namespace

Mesh remove_internal_membrane(const Mesh& mesh, const Vec3& direction) {
    // Fewer than four triangles cannot enclose a solid, so there is no inside for a membrane to
    // lie in.
    if (mesh.indices.size() < 12) return mesh;
    const std::size_t vertices = mesh.positions.size() / 3;
    // `at` reads positions unchecked, so one index out of range has to end the work here.
    for (const std::uint32_t i : mesh.indices)
        if (i >= vertices) return mesh;
    const Vec3d dir{direction[0], direction[1], direction[2]};
    const double len = length(dir);
    const Vec3d n = len >= 1e-12 ? dir * (1.0 / len) : axis_of_largest_extent(mesh);
    const auto at = [&](std::uint32_t i) {
        return Vec3d{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
    };

    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t v = 0; v < vertices; ++v) {
        const double t = dot(n, at(std::uint32_t(v)));
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // Written as a negation so that it also stops a mesh with no usable vertex, where `hi - lo` is
    // minus infinity.
    if (!(hi - lo >= 1e-12)) return mesh;
    // Caps within about 0.5% of the extent share a key: an extent of 3 gives cells of 0.015, and a
    // cap at height 1.5 gets key 100. The floor of 0.0005 keeps small meshes from splitting one
    // plane by noise.
    const double cell = std::max(0.005 * (hi - lo), 0.0005);
    const auto key = [&](double t) { return math::round_to_i64(t / cell); };
    const std::int64_t kmax = key(hi);
    const std::int64_t kmin = key(lo);

    // The helper axis must not be nearly parallel to `n`, or the cross product would be too short
    // to normalise.
    const Vec3d h = std::fabs(n.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
    Vec3d u = cross(n, h);
    u = u * (1.0 / length(u));
    const Vec3d v = cross(n, u);

    const std::size_t triangles = mesh.indices.size() / 3;
    std::vector<CapRecord> records(triangles);
    FlatMap<std::int64_t, Sides> planes;
    for (std::size_t t = 0; t < triangles; ++t) {
        const Vec3d p0 = at(mesh.indices[3 * t]), p1 = at(mesh.indices[3 * t + 1]),
                    p2 = at(mesh.indices[3 * t + 2]);
        const Vec3d normal = cross(p1 - p0, p2 - p0);
        const double nl = length(normal);
        if (!(nl >= 1e-12)) continue;
        const double c = dot(n, normal) / nl;
        // Accepts normals within about 26 degrees of the axis, either way round.
        if (!(std::fabs(c) > 0.9)) continue;
        const Vec3d centroid = (p0 + p1 + p2) * (1.0 / 3.0);
        CapRecord& r = records[t];
        r = {key(dot(n, centroid)), dot(u, centroid), dot(v, centroid)};
        // The outer end caps close the solid. Without an entry in `planes` their key can never
        // become a membrane, so they survive the second pass.
        if (r.key == kmax || r.key == kmin) continue;
        Sides& sides = planes[r.key];
        std::optional<Rect>& side = c > 0.0 ? sides.up : sides.down;
        if (side)
            side->widen(r.u, r.v);
        else
            side = Rect{r.u, r.u, r.v, r.v};
    }

    FlatMap<std::int64_t, Rect> membranes;
    planes.for_each([&](std::int64_t k, const Sides& s) {
        if (!s.up || !s.down) return;
        // The intersection of the two rectangles: u from 0 to 2 facing up and from 1 to 3 facing
        // down give 1 to 2. A side with a single triangle has a rectangle of no size and so never
        // passes the overlap test.
        const Rect o{std::max(s.up->ulo, s.down->ulo), std::min(s.up->uhi, s.down->uhi),
                     std::max(s.up->vlo, s.down->vlo), std::min(s.up->vhi, s.down->vhi)};
        if (o.vhi - o.vlo > MIN_OVERLAP && o.uhi - o.ulo > MIN_OVERLAP) membranes[k] = o;
    });
    if (membranes.empty()) return mesh;

    Mesh out = mesh;
    out.indices.clear();
    for (std::size_t t = 0; t < triangles; ++t) {
        const CapRecord& r = records[t];
        const Rect* m = r.key == NO_PLANE ? nullptr : membranes.find(r.key);
        const bool inside = m != nullptr && m->ulo - GROWTH <= r.u && r.u <= m->uhi + GROWTH &&
                            m->vlo - GROWTH <= r.v && r.v <= m->vhi + GROWTH;
        if (!inside)
            out.indices.insert(out.indices.end(), &mesh.indices[3 * t], &mesh.indices[3 * t + 3]);
    }
    return out;
}

} // namespace tessik::geometry::router::voids::synthesis
