/*
 * Decides whether a small cell lies flat on a triangle, or on that triangle joined with one
 * neighbour, and returns the triangle's normal if so. The single triangle is tried first; only
 * when that fails are the neighbours across its three edges considered, using an adjacency table
 * built from edge use counts. A neighbour must pass the same band and angle tests before the
 * pair's outline is checked for convexity and for holding the cell. Budget trips end in an empty
 * or false answer, so callers cannot tell them from a refusal here.
 */
#include "kernel/arrangement/classify/finite_patch.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "kernel/coincident.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/near_band.hpp"
#include "kernel/predicates.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement::classify::finite_patch {

namespace {

// One triangle, two, or more than two (`more`).
struct Uses {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> second;
    // Set by the third use of an edge; `first` and `second` then no longer describe all its users.
    bool more = false;
};

double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// p inside or on t in the projection dropping `axis`; false for a triangle degenerate there.
bool contains(const Tri& t, const Point3& p, std::uint8_t axis) {
    const Sign o = predicates::orient2d(t[0], t[1], t[2], axis);
    if (o == Sign::Zero) return false;
    // Only a sign opposite to the triangle's own rejects p. Signs +, 0, + against a positive
    // triangle mean p is on an edge line and still accepted; +, -, + means it is outside.
    for (int e = 0; e < 3; ++e)
        if (predicates::orient2d(t[e], t[(e + 1) % 3], p, axis) == flip(o)) return false;
    return true;
}

// The cell lies on triangle t itself: its probe point and corners in t's band and inside t, and
// its plane t's as far as `local_band_or_parallel` can tell. Nothing when a step fails.
std::optional<Point3> direct_normal(const Point3& p, const surface::Cell& cell, const Tri& t,
                                    const NearBand& s) {
    const auto n = surface::near_plane_normal(p, t, s);
    if (!n) return std::nullopt;
    const std::uint8_t axis = surface::dominant_axis(*n);
    if (!contains(t, p, axis) || !surface::whole_cell_band(cell.corners, t, *n, s))
        return std::nullopt;
    // Not Zero at this point, since `contains` has already refused a triangle that is degenerate
    // along this axis.
    const Sign o = predicates::orient2d(t[0], t[1], t[2], axis);
    for (const ImplicitPoint& x : cell.points) {
        if (budget::tripped()) return std::nullopt;
        if (!coplanar::point_in_tri(x, t, axis, o)) return std::nullopt;
    }
    if (!surface::local_band_or_parallel(p, cell, t, *n)) return std::nullopt;
    return n;
}

} // namespace

// The first pass must finish before any neighbour is assigned, because a later triangle may turn a
// shared edge into one with too many users.
AdjacentFaces adjacent_faces(std::span<const Tri> triangles) {
    std::unordered_map<EdgeKey, Uses, EdgeKeyHash> uses;
    const auto key = [&](std::size_t t, int e) {
        return edge_key(triangles[t][e], triangles[t][(e + 1) % 3]);
    };
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const auto id = static_cast<std::uint32_t>(t);
            auto [it, inserted] = uses.try_emplace(key(t, e), Uses{id, std::nullopt, false});
            if (inserted) continue;
            if (!it->second.second)
                it->second.second = id;
            else
                it->second.more = true;
        }
    AdjacentFaces faces(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const Uses& u = uses.at(key(t, e));
            // An edge used by triangles 4 and 7 makes them each other's neighbour; if triangle 9
            // uses it too, none of the three gets one there. Equal indices mean one triangle uses
            // the same edge twice, which is no neighbour.
            if (u.more || !u.second || u.first == *u.second) continue;
            faces[t][e] = u.first == t ? *u.second : u.first;
        }
    return faces;
}

bool pair_contains(std::span<const ImplicitPoint> cell, const Tri& a, const Tri& b, std::uint8_t k,
                   std::uint8_t axis) {
    const Point3& e0 = a[k];
    const Point3& e1 = a[(k + 1) % 3];
    if (e0 == e1) return false;
    const Point3& apex = a[(k + 2) % 3];
    // Vertices are matched by exact coordinates, so neighbours that merely come close do not form
    // a pair.
    const auto shares = [&](const Point3& p) { return p == b[0] || p == b[1] || p == b[2]; };
    if (!shares(e0) || !shares(e1)) return false;
    const Point3* other = nullptr;
    for (const Point3& p : b)
        if (p != e0 && p != e1) {
            other = &p;
            break;
        }
    // Nothing is left over when b repeats a corner of the edge, so there is no second apex.
    if (!other) return false;
    const Point3& bp = *other;
    using predicates::orient2d;
    const Sign o = orient2d(apex, e0, bp, axis);
    if (o == Sign::Zero) return false;
    const Point3* quad[4] = {&apex, &e0, &bp, &e1};
    // The first corner's turn is already in `o`; the other three must match it. For apex (0,0) and
    // edge (1,0) to (0,1), a second apex at (1,1) passes, (0.5,0.5) gives Zero and fails, and
    // (0.4,0.4) turns the wrong way. Convexity matters because the side tests below describe the
    // outline only then.
    for (int i = 1; i < 4; ++i) {
        if (budget::tripped()) return false;
        if (orient2d(*quad[i], *quad[(i + 1) % 4], *quad[(i + 2) % 4], axis) != o) return false;
    }
    const Sign outside = flip(o);
    for (const ImplicitPoint& x : cell) {
        if (budget::tripped()) return false;
        // Only the four outer sides are tested, so the cell may straddle the shared edge, and a
        // point on the outline is accepted.
        for (int i = 0; i < 4; ++i) {
            const ImplicitPoint s = Explicit{*quad[i]}, t = Explicit{*quad[(i + 1) % 4]};
            if (predicates::orient2d_any(s, t, x, axis) == outside) return false;
        }
    }
    return true;
}

std::optional<Point3> near_shared_patch(const Point3& p, const Point3& r, const surface::Cell& cell,
                                        std::span<const Tri> triangles, std::size_t t,
                                        const NearBand& s, AdjacentFacesCache& adjacency) {
    const Tri& tri = triangles[t];
    // On the triangle alone: the answer is final, whatever the angle to r.
    if (const auto n = direct_normal(p, cell, tri, s)) {
        if (coincident::coincident_planes(r, *n)) return n;
        return std::nullopt;
    }
    // `direct_normal` does not say which step failed, so the conditions on t itself are checked
    // again here, without requiring the cell's points to be inside t.
    const auto n = surface::near_plane_normal(p, tri, s);
    if (!n || !coincident::coincident_planes(r, *n)) return std::nullopt;
    if (!surface::whole_cell_band(cell.corners, tri, *n, s)) return std::nullopt;
    const std::uint8_t axis = surface::dominant_axis(*n);
    // The probe point must still be on t; only the rest of the cell may spill over to the
    // neighbour.
    if (!contains(tri, p, axis) || budget::tripped()) return std::nullopt;
    if (!surface::local_band_or_parallel(p, cell, tri, *n)) return std::nullopt;
    const double nr = dot(*n, r);
    if (nr == 0.0) return std::nullopt;
    // Fetched only after the tests on t have passed, so cells rejected earlier never cause the
    // table to be built.
    const AdjacentFaces& faces = adjacency.get(triangles);
    for (std::uint8_t j = 0; j < 3; ++j) {
        if (budget::tripped()) break;
        const auto m = faces.at(t)[j];
        if (!m) continue;
        const Tri& other = triangles[*m];
        const auto n2 = surface::near_plane_normal(p, other, s);
        if (!n2) continue;
        const double n2r = dot(*n2, r);
        if (n2r == 0.0) continue;
        // `pair_contains` projects both triangles along one axis, so the neighbour must share t's
        // dominant axis.
        if (surface::dominant_axis(*n2) != axis || !coincident::coincident_planes(r, *n2)) continue;
        // Both normals must point to the same side relative to r. Dot products of 0.9 and -0.9
        // skip the neighbour, so a surface folded back on itself is not taken for one patch.
        if ((n2r > 0.0) != (nr > 0.0)) continue;
        if (!surface::whole_cell_band(cell.corners, other, *n2, s)) continue;
        if (!surface::local_band_or_parallel(p, cell, other, *n2)) continue;
        // Slot j holds the neighbour across edge j, so it doubles as the edge index here. The
        // result is t's normal, not the neighbour's.
        if (pair_contains(cell.points, tri, other, j, axis)) return n;
    }
    return std::nullopt;
}

// Once filled, the argument is ignored, so one cache must be asked about the same triangles every
// time; another soup would get the wrong neighbours.
const AdjacentFaces& AdjacentFacesCache::get(std::span<const Tri> triangles) {
    if (faces_) return *faces_;
    if (filling_) {
        std::fputs("internal error: adjacency cache filled while it is being filled\n", stderr);
        std::abort();
    }
    filling_ = true;
    faces_ = adjacent_faces(triangles);
    filling_ = false;
    return *faces_;
}

} // namespace tessik::geometry::kernel::arrangement::classify::finite_patch
