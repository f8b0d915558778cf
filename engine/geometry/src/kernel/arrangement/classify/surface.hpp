// The exact on-surface tests of classification: whether a probe point lies on a triangle, and
// the near-plane band tests against the operand scale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/broadphase.hpp"
#include "kernel/interner.hpp"
#include "kernel/interval.hpp"
#include "kernel/near_band.hpp"
#include "kernel/rational.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement {
struct Arrangement;
}
namespace tessik::geometry::kernel::arrangement::classify::finite_patch {
class AdjacentFacesCache;
}

namespace tessik::geometry::kernel::arrangement::classify::surface {

// The triangle's f64 normal (T1 - T0) x (T2 - T0) when p lies exactly on its plane and inside or
// on it in the projection dropping the normal's dominant axis; nothing otherwise (a triangle
// degenerate in that projection included).
std::optional<Point3> on_surface_tri(const Point3& p, const Tri& t);

// The normal of the first triangle, in order, that p lies on and whose normal is within 45
// degrees of r, either way round.
std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles);

// A soup with a hierarchy over its triangles' exact boxes, for the tests above and below that
// scan a soup for the first triangle with some property: any triangle with the property has a
// box near the point, so scanning the hierarchy's candidates in ascending order finds the same
// triangle as scanning the whole soup. A soup with a non-finite coordinate is always scanned
// whole.
struct IndexedSoup {
    std::span<const Tri> triangles;
    // Over `triangles`, or none: scan them all.
    const Bvh* bvh = nullptr;
    // The largest absolute coordinate of the soup.
    double scale = 0.0;
    // A hierarchy made as queries go, in place of `bvh`.
    const broadphase::LazyBvh* lazy = nullptr;

    // Whether a hierarchy indexes the triangles.
    bool indexed() const { return bvh != nullptr || lazy != nullptr; }

    // The ascending indices of the triangles whose boxes, widened by slack (and the hierarchy's
    // eps), contain p; every index without a hierarchy. `out` is cleared first.
    std::span<const std::uint32_t> near(const Point3& p, double slack,
                                        std::vector<std::uint32_t>& out) const;
    // The ascending indices of the triangles whose boxes meet the box; every index without a
    // hierarchy or without a box.
    std::span<const std::uint32_t> meeting(const std::optional<broadphase::Aabb>& box,
                                           std::vector<std::uint32_t>& out) const;
};

// The slack of `near` that holds every triangle near a point within the band of s: a point in
// the band of a triangle's plane and inside it in projection lies within sqrt 3 band radii of
// the triangle's box, and the radius is at most max(2^-22 (s.x + s.y + s.z), 2^-13).
double patch_slack(const NearBand& s);

// `on_surface_normal` over the listed triangles, in the order listed.
std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles,
                                        std::span<const std::uint32_t> order);

// Squared near band for normal n: max((2^-22 sum |n_i| s_i)^2, 2^-26 |n|^2). If the second term is
// NaN, only the first counts.
double band2(const Point3& n, const NearBand& s);

// T's normal when |n|^2 is positive and finite and p lies within its band.
std::optional<Point3> near_plane_normal(const Point3& p, const Tri& t, const NearBand& s);

// Whether the three corners lie within the band of the plane through T0 with normal n.
bool whole_cell_band(const std::array<Point3, 3>& corners, const Tri& t, const Point3& n,
                     const NearBand& s);

// One arrangement piece as the near-surface tests see it: its corners rounded to f64 and its
// exact vertices.
struct Cell {
    std::array<Point3, 3> corners;
    std::array<ImplicitPoint, 3> points;
};

// The axis of the largest |component| of n, the lower axis on ties.
std::uint8_t dominant_axis(const Point3& n);

// Whether the cell lies on T's plane as far as the operand scale can tell: p and all three
// corners within the band (the corners measured against normal n), or else, for one charged
// budget unit, the exact normals of T and of the cell's exact vertices are parallel. False when
// the budget refuses the charge or a vertex is degenerate.
bool local_band_or_parallel(const Point3& p, const Cell& cell, const Tri& t, const Point3& n);

// A surface of the first operand at p that the cell lies on, within 45 degrees of r either way
// round: its normal, and whether every such surface faces against r.
struct NearSurface {
    Point3 normal{};
    bool all_opposed = false;
};

// Candidates are the triangles whose boxes come within the band radius of p (the hierarchy's
// point query), each tried exactly (`on_surface_tri`) and then as a flat patch with a neighbour.
// `hits` is scratch, cleared first.
std::optional<NearSurface> surface_normal_near_a(const Point3& p, const Point3& r, const Cell& cell,
                                                 std::span<const Tri> triangles,
                                                 const broadphase::LazyBvh& bvh,
                                                 const NearBand& base,
                                                 std::vector<std::uint32_t>& hits,
                                                 finite_patch::AdjacentFacesCache& adjacency);

// Whether some triangle, scanned in order without a hierarchy, carries the cell at p with a
// normal within 45 degrees of r that does not face against it.
bool has_nonopposed_surface(const Point3& p, const Point3& r, const Cell& cell,
                            std::span<const Tri> triangles, const NearBand& base,
                            finite_patch::AdjacentFacesCache& adjacency);
// The same over the listed triangles in the order listed (those near p by `patch_slack` hold
// every triangle that can carry the cell).
bool has_nonopposed_surface(const Point3& p, const Point3& r, const Cell& cell,
                            std::span<const Tri> triangles, std::span<const std::uint32_t> order,
                            const NearBand& base, finite_patch::AdjacentFacesCache& adjacency);

// The exact centroid of an arrangement piece's three vertices, with an interval enclosure (from
// the interner's cached boxes) that decides most triangles before any rational work.
class BoundaryCentroid {
public:
    // Nothing when the budget has already tripped. An id beyond the interner stops the program.
    static std::optional<BoundaryCentroid> make(const Arrangement& arrangement,
                                                const std::array<std::uint32_t, 3>& ids);

    // Whether the centroid lies on some triangle (closed, in the triangle's own projection).
    // False as soon as the budget trips.
    bool on_surface(std::span<const Tri> triangles);
    // The same over the listed triangles in the order listed.
    bool on_surface(std::span<const Tri> triangles, std::span<const std::uint32_t> order);
    // The same over the soup, scanning only the triangles whose boxes meet `enclosure`: the
    // others are those the box test rejects, so the answer and the work counted are the same.
    bool on_surface(const IndexedSoup& soup, std::vector<std::uint32_t>& scratch);
    // A box holding the exact centroid with room for the interval box test's rounding, for a
    // soup of coordinates up to `scale`: a triangle whose box misses it is one the box test
    // rejects. None when the enclosure is not valid or its denominator too wide to say so.
    std::optional<broadphase::Aabb> enclosure(double scale) const;
    // (P0 + P1 + P2) / 3, computed on first use.
    const rational::ExactPoint& exact_point();
    // The enclosure may be used.
    bool valid() const { return valid_; }

private:
    BoundaryCentroid() = default;
    // Whether the centroid lies on t; none once the budget has tripped.
    std::optional<bool> on_triangle(const Tri& t);
    bool rejects_by_box(const Tri& t) const;
    bool rejects_by_plane(const Tri& t) const;
    // The exact sides of the centroid against t's plane and against the edge b -> c, as
    // orient3d_exact_pt and orient2d_exact_pt give them for the exact centroid.
    Sign plane_side(const Tri& t);
    Sign edge_side(const Point3& b, const Point3& c, std::uint8_t axis);

    bool valid_ = false;
    interval::IntervalVec numerators_{};
    RnInterval denominator_{};
    std::array<const ImplicitPoint*, 3> vertices_{};
    // Where the vertices' exact lambdas are kept: the exact stages before have mostly made them.
    const interner::Interner* interner_ = nullptr;
    std::array<std::uint32_t, 3> ids_{};
    std::optional<rational::ExactPoint> exact_;
    // The unit of work of the first exact question has been charged.
    bool exact_charged_ = false;
};

} // namespace tessik::geometry::kernel::arrangement::classify::surface
