// The slab method of the coaxial union. Notation: (u, v, w) is the group's frame, w the common
// axis; a footprint is the cutter's cap triangles in (u, v) and its range [lo, hi] along w. The
// axis is cut at the distinct range ends (stations) into slabs; a slab's solid is the 2D union of
// the footprints of the members that span it, extruded over the slab. Axial values are compared
// on the 2^-16 grid.
#include "router/voids/coaxial_union.hpp"
#include "router/voids/vec3_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "bool2d/bool2d.hpp"
#include "extrusion_generic.hpp"
#include "math/saturating.hpp"
#include "mesh_check/volume.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::router::voids {

namespace {

using namespace vec3;
using coaxial_union::Footprint;
using coaxial_union::OrthoFrame;
using Ring = std::vector<Vec2d>;

// The factor is 2^16, so scaling a double by it loses no digits and only the rounding to an
// integer does. TOL, about 1.5e-5, is one grid step; it serves both as the snap distance in (u, v)
// and as the thinnest slab accepted along w.
constexpr double GRID = 65536.0;
constexpr double TOL = 1.0 / GRID;
// At most nine stations means at most eight slabs; a group that needs more is refused as a whole.
constexpr std::size_t MAX_STATIONS = 9;

// Equal results mean the same station. Unequal results do not mean a full step apart: 0.49 and
// 0.51 of a step round to 0 and 1.
std::int64_t on_grid(double x) {
    return math::round_to_i64(x * GRID);
}

double dist(const Vec2d& a, const Vec2d& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Whether b lies more than twice `tol` from a along either axis. The distance is then beyond
// `tol` however hypot rounds, so every test of `dist(a, b) <= tol` can skip it: the snaps compare
// most pairs of far points, and hypot is dear.
bool clearly_beyond(const Vec2d& a, const Vec2d& b, double tol) {
    return std::fabs(a.x - b.x) > 2.0 * tol || std::fabs(a.y - b.y) > 2.0 * tol;
}

// dist(a, b) <= tol.
bool within(const Vec2d& a, const Vec2d& b, double tol) {
    return !clearly_beyond(a, b, tol) && dist(a, b) <= tol;
}

// The nearest point of the segment, its parameter clamped to [0, 1]; none for a zero-length one.
std::optional<Vec2d> nearest_on_segment(const Vec2d& p, const Vec2d& a, const Vec2d& b) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    // The negated comparison also turns away a NaN length, which would otherwise reach the
    // division.
    if (!(len2 > 0.0)) return std::nullopt;
    const double t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / len2, 0.0, 1.0);
    return Vec2d{a.x + t * ex, a.y + t * ey};
}

// The columns are u, v and w, so the matrix takes frame coordinates back to the host's. No
// translation is needed, because footprints are plain dot products measured from the host's own
// origin. Since u x v = w, the matrix is a rotation and keeps the winding of the solids.
math::ColumnMajorMatrix4 frame_matrix(const OrthoFrame& f) {
    math::ColumnMajorMatrix4 m = math::ColumnMajorMatrix4::identity();
    for (std::size_t r = 0; r < 3; ++r) {
        m.at(r, 0) = f.u[r];
        m.at(r, 1) = f.v[r];
        m.at(r, 2) = f.w[r];
    }
    return m;
}

// Measuring about the box centre keeps the summed terms small for a mesh far from the origin,
// where large terms would cancel and lose digits. The absolute value makes the result independent
// of winding.
double box_centred_volume(const Mesh& mesh) {
    Vec3 centre{0, 0, 0};
    if (!mesh.positions.empty()) {
        const auto [lo, hi] = mesh.bounds();
        for (std::size_t k = 0; k < 3; ++k) centre[k] = (double(lo[k]) + double(hi[k])) * 0.5;
    }
    return std::fabs(mesh_check::volume::signed_volume_about(mesh, centre));
}

} // namespace

namespace coaxial_union {

// Builds a right-handed unit frame around `axis` from a helper direction e, with u = e x w and v =
// w x u. For the axis (0, 0, 1), e is (1, 0, 0), which gives u = (0, -1, 0) and v = (1, 0, 0).
std::optional<OrthoFrame> ortho_frame(const Vec3& axis) {
    const double n = norm(axis);
    if (!(n > 1e-12)) return std::nullopt;
    const Vec3 w = scale(axis, 1.0 / n);
    const double ax = std::fabs(w[0]), ay = std::fabs(w[1]), az = std::fabs(w[2]);
    Vec3 e{1, 0, 0};
    // e is the coordinate axis on which w has its smallest component, at most 1/sqrt(3) of its
    // length. The cross product is therefore at least about 0.81 long and never close to zero.
    if (az < ax && az < ay)
        e = {0, 0, 1};
    else if (ay < ax)
        e = {0, 1, 0};
    const std::optional<Vec3> u_unit = normalised(cross(e, w));
    if (!u_unit) return std::nullopt;
    const Vec3 u = *u_unit;
    const Vec3 v = cross(w, u);
    // An infinite component passes the length test above, but scaling it by 1/inf gives NaN, so
    // finiteness is tested on the finished vectors too.
    for (const Vec3* a : {&u, &v, &w})
        for (const double c : *a)
            if (!std::isfinite(c)) return std::nullopt;
    return OrthoFrame{u, v, w};
}

// Reads a cutter as a prism along w: its range comes from the vertices, its rings from the
// triangles that face along w. Side walls contribute no ring, and the volume test at the end
// rejects solids that are not close to such a prism. The rings hold both caps, so each cap region
// normally appears twice; the later union absorbs that.
std::optional<Footprint> cutter_footprint(const Mesh& mesh, const OrthoFrame& f) {
    const std::size_t vertices = mesh.positions.size() / 3;
    if (vertices < 3 || mesh.indices.size() < 3) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < vertices; ++i) {
        const double t = dot(vertex(mesh, std::uint32_t(i)), f.w);
        if (std::isnan(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // An infinite vertex ends up in lo or hi and is refused here; NaN ones were skipped above. If
    // every vertex was skipped, lo and hi still hold their starting infinities and fail as well.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi - lo > 1e-12)) return std::nullopt;

    Footprint fp{{}, lo, hi};
    double area2 = 0.0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        const Vec3 p0 = vertex(mesh, i0), p1 = vertex(mesh, i1), p2 = vertex(mesh, i2);
        const Vec3 n = cross(sub(p1, p0), sub(p2, p0));
        const double nl = norm(n);
        // A cosine of 0.985 admits normals within about 10 degrees of w, in either direction. The
        // length test comes first so that a degenerate triangle is never divided by.
        if (!(nl >= 1e-12) || !(std::fabs(dot(n, f.w)) / nl >= 0.985)) continue;
        const Ring tri{{dot(p0, f.u), dot(p0, f.v)},
                       {dot(p1, f.u), dot(p1, f.v)},
                       {dot(p2, f.u), dot(p2, f.v)}};
        // The two caps face opposite ways, so their projections wind oppositely; they are brought
        // to one orientation before they are combined.
        fp.rings.push_back(bool2d::ensure_ccw(tri));
        area2 += std::fabs(bool2d::signed_area(fp.rings.back()));
    }
    if (fp.rings.empty()) return std::nullopt;
    // A prism brings both caps, so half the sum is one cap's area.
    const double area = 0.5 * area2;
    if (!(area > 1e-12)) return std::nullopt;
    const double volume = std::fabs(mesh_check::volume::signed_volume(mesh));
    const double prism = (hi - lo) * area;
    // Range times cap area must match the mesh volume within 5% of the larger. A 1 x 2 box of
    // height 3 gives 6 against 6. A cone with a base of 2 and height 3 has only one cap, so its
    // area comes out as 1 and the prism as 3 against a volume of 2, and it is refused.
    if (!(std::fabs(prism - volume) <= 0.05 * std::max(prism, volume))) return std::nullopt;
    return fp;
}

namespace snap {

// Moves each ring's points onto the rings before it, in place. The first ring never moves, and
// later rings see the already moved points of earlier ones, so the ring order decides which
// coordinates win. Points of one ring are not compared with each other.
void onto_earlier_rings(std::vector<Ring>& rings, double tol) {
    for (std::size_t k = 1; k < rings.size(); ++k)
        for (Vec2d& p : rings[k]) {
            std::optional<Vec2d> best;
            double best_d = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < k; ++j)
                for (const Vec2d& q : rings[j]) {
                    if (clearly_beyond(p, q, tol)) continue;
                    const double d = dist(p, q);
                    // The strict comparison keeps the earliest point when two are equally near.
                    if (d <= tol && d < best_d) {
                        best = q;
                        best_d = d;
                    }
                }
            // Edges are tried only when no vertex is within tol, even if an edge is nearer.
            // Sharing a vertex gives both rings identical coordinates, while a point on an edge
            // leaves a T-junction for close_t_junctions.
            if (!best)
                for (std::size_t j = 0; j < k; ++j) {
                    const Ring& r = rings[j];
                    for (std::size_t i = 0; i < r.size(); ++i) {
                        const std::optional<Vec2d> q =
                            nearest_on_segment(p, r[i], r[(i + 1) % r.size()]);
                        if (!q || clearly_beyond(p, *q, tol)) continue;
                        const double d = dist(p, *q);
                        if (d <= tol && d < best_d) {
                            best = q;
                            best_d = d;
                        }
                    }
                }
            if (best) p = *best;
        }
}

// Adds to each edge the vertices of other rings that lie within tol of its interior. All tests
// read the snapshot, so the outcome for one ring does not depend on whether another was rebuilt
// first. The vertex itself is inserted, not its projection: the edge may bend by up to tol, but
// both rings then share the exact point.
void close_t_junctions(std::vector<Ring>& rings, double tol) {
    const std::vector<Ring> snapshot = rings;
    struct Box {
        double x0, y0, x1, y1;
        bool empty;
    };
    std::vector<Box> boxes;
    boxes.reserve(snapshot.size());
    for (const Ring& r : snapshot) {
        Box b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
              r.empty()};
        for (const Vec2d& p : r) {
            b.x0 = std::min(b.x0, p.x);
            b.y0 = std::min(b.y0, p.y);
            b.x1 = std::max(b.x1, p.x);
            b.y1 = std::max(b.y1, p.y);
        }
        // Both boxes of a pair grow by tol, so no ring within reach is lost to the overlap test.
        b.x0 -= tol;
        b.y0 -= tol;
        b.x1 += tol;
        b.y1 += tol;
        boxes.push_back(b);
    }
    const auto overlap = [](const Box& a, const Box& b) {
        return !a.empty && !b.empty && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
    };

    std::vector<Vec2d> candidates;
    std::vector<std::pair<double, Vec2d>> on_edge;
    for (std::size_t k = 0; k < snapshot.size(); ++k) {
        candidates.clear();
        for (std::size_t j = 0; j < snapshot.size(); ++j)
            if (j != k && overlap(boxes[k], boxes[j]))
                candidates.insert(candidates.end(), snapshot[j].begin(), snapshot[j].end());
        if (candidates.empty()) continue;
        const Ring& ring = snapshot[k];
        Ring rebuilt;
        rebuilt.reserve(ring.size() + candidates.size());
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Vec2d a = ring[i], b = ring[(i + 1) % ring.size()];
            rebuilt.push_back(a);
            const double ex = b.x - a.x, ey = b.y - a.y;
            const double len2 = ex * ex + ey * ey;
            // A zero-length edge has no parameter to divide for; its start point has already been
            // kept.
            if (len2 == 0.0) continue;
            on_edge.clear();
            for (const Vec2d& c : candidates) {
                // A vertex near either end is passed over, as inserting it would make a tiny edge.
                if (within(c, a, tol) || within(c, b, tol)) continue;
                const double t = ((c.x - a.x) * ex + (c.y - a.y) * ey) / len2;
                if (!(t > 0.0 && t < 1.0)) continue;
                if (within({a.x + t * ex, a.y + t * ey}, c, tol)) on_edge.emplace_back(t, c);
            }
            // Points must follow the edge from a to b, or the rebuilt ring would double back on
            // itself. Equal parameters keep the candidate order.
            std::stable_sort(on_edge.begin(), on_edge.end(), [](const auto& l, const auto& r) {
                return std::strong_order(l.first, r.first) < 0;
            });
            // Both caps of a cutter offer the same vertex, which then sits next to its twin after
            // sorting and is inserted once.
            for (std::size_t e = 0; e < on_edge.size(); ++e)
                if (e == 0 || !(on_edge[e].second == on_edge[e - 1].second))
                    rebuilt.push_back(on_edge[e].second);
        }
        rings[k] = std::move(rebuilt);
    }
}

} // namespace snap
} // namespace coaxial_union

// Returns nothing as soon as one member or one slab fails, so a caller never gets part of a group.
// `footprints`, `volumes` and `out.used` share the positions of `members`, whose values must be
// valid indices into `candidates`.
std::optional<coaxial_union::Slabs>
build_coaxial_slabs(const Mesh& host, std::span<const coaxial_union::UnionCand> candidates,
                    std::span<const std::size_t> members, const OrthoFrame& frame) {
    std::vector<Footprint> footprints;
    std::vector<double> volumes;
    footprints.reserve(members.size());
    for (const std::size_t m : members) {
        const Mesh extended =
            synthesis::extend_opening_mesh_through_host(candidates[m].mesh, host, frame.w);
        std::optional<Footprint> fp = coaxial_union::cutter_footprint(extended, frame);
        if (!fp) return std::nullopt;
        footprints.push_back(std::move(*fp));
        volumes.push_back(box_centred_volume(extended));
    }
    if (footprints.empty()) return std::nullopt;
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    std::vector<double> ends;
    for (const Footprint& fp : footprints) {
        zmin = std::min(zmin, fp.lo);
        zmax = std::max(zmax, fp.hi);
        ends.push_back(fp.lo);
        ends.push_back(fp.hi);
    }
    if (!std::isfinite(zmin) || !std::isfinite(zmax) || !(zmax - zmin > 1e-12)) return std::nullopt;

    std::sort(ends.begin(), ends.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> stations;
    // Each station is the first, smallest end of its grid value. Ranges [0, 2] and [1, 3] give the
    // stations 0, 1, 2, 3: the first member spans slabs one and two, the second spans two and
    // three, and only the middle slab unions both.
    for (const double x : ends)
        if (stations.empty() || on_grid(x) != on_grid(stations.back())) stations.push_back(x);
    if (stations.size() < 2 || stations.size() > MAX_STATIONS) return std::nullopt;
    // Neighbouring grid values can still be much less than a step apart, which would make a sliver
    // of a slab.
    for (std::size_t s = 1; s < stations.size(); ++s)
        if (stations[s] - stations[s - 1] < TOL) return std::nullopt;

    coaxial_union::Slabs out;
    out.stations = stations.size();
    out.used.assign(members.size(), false);
    const math::ColumnMajorMatrix4 to_host = frame_matrix(frame);
    for (std::size_t s = 0; s + 1 < stations.size(); ++s) {
        const double a = stations[s], b = stations[s + 1];
        std::vector<Ring> rings;
        for (std::size_t j = 0; j < footprints.size(); ++j) {
            const Footprint& fp = footprints[j];
            // The test uses grid values because a station may be slightly below this member's own
            // end; comparing raw doubles would drop the member from its first slab.
            if (on_grid(fp.lo) > on_grid(a) || on_grid(fp.hi) < on_grid(b)) continue;
            rings.insert(rings.end(), fp.rings.begin(), fp.rings.end());
            out.used[j] = true;
        }
        // No member spans this slab, so it is a gap along the axis and gets no solid.
        if (rings.empty()) continue;
        // Snapping comes first: a point it moves onto an edge becomes a vertex of that edge in the
        // next step.
        if (rings.size() > 1) coaxial_union::snap::onto_earlier_rings(rings, TOL);
        coaxial_union::snap::close_t_junctions(rings, TOL);
        const std::vector<Profile2D> shapes = bool2d::union_contours_to_shapes(rings);
        if (shapes.empty()) return std::nullopt;
        math::ColumnMajorMatrix4 lift = math::ColumnMajorMatrix4::identity();
        // The profile is lifted to height a and extruded by b - a in the frame; only then is it
        // turned into host coordinates.
        lift.at(2, 3) = a;
        for (const Profile2D& shape : shapes) {
            if (shape.outer.size() < 3 || !(std::fabs(bool2d::signed_area(shape.outer)) > 1e-10))
                return std::nullopt;
            Result<Mesh> solid = extrusion::extrude_profile_watertight(shape, lift, b - a);
            if (!solid) return std::nullopt;
            extrusion_generic::apply_transform_generic(*solid, to_host);
            // Closure is tested after the transform, on the coordinates that are handed out.
            if (!mesh_check::closure::directed_closed_exact(*solid)) return std::nullopt;
            out.solids.push_back(std::move(*solid));
        }
    }
    if (out.solids.empty()) return std::nullopt;
    // This adds up whole member volumes, not the volume of the union. Two used members of 2 that
    // overlap by 1 add 4, not 3.
    for (std::size_t j = 0; j < members.size(); ++j)
        if (out.used[j]) out.volume += volumes[j];
    return out;
}

} // namespace tessik::geometry::router::voids
