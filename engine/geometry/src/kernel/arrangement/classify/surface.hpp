// The exact on-surface tests of classification: whether a probe point lies on a triangle, and
// the near-plane band tests against the operand scale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/broadphase.hpp"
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

// The squared band max((2^-22 sum |n_i| s_i)^2, 2^-26 |n|^2) of a plane with normal n (the first
// term alone when the second is not a number).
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
                                                 std::span<const Tri> triangles, const Bvh& bvh,
                                                 const NearBand& base,
                                                 std::vector<std::uint32_t>& hits,
                                                 finite_patch::AdjacentFacesCache& adjacency);

// Whether some triangle, scanned in order without a hierarchy, carries the cell at p with a
// normal within 45 degrees of r that does not face against it.
bool has_nonopposed_surface(const Point3& p, const Point3& r, const Cell& cell,
                            std::span<const Tri> triangles, const NearBand& base,
                            finite_patch::AdjacentFacesCache& adjacency);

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
    // (P0 + P1 + P2) / 3, computed on first use.
    const rational::ExactPoint& exact_point();
    // The enclosure may be used.
    bool valid() const { return valid_; }

private:
    BoundaryCentroid() = default;
    bool rejects_by_box(const Tri& t) const;
    bool rejects_by_plane(const Tri& t) const;

    bool valid_ = false;
    interval::IntervalVec numerators_{};
    RnInterval denominator_{};
    std::array<const ImplicitPoint*, 3> vertices_{};
    std::optional<rational::ExactPoint> exact_;
};

} // namespace tessik::geometry::kernel::arrangement::classify::surface
