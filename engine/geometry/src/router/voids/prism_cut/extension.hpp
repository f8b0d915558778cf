// Pushes an opening prism out through empty host space: caps and individual profile edges lying on
// the host's surface move just past it, so the cut never has to split a host face coinciding with a
// prism face. A move happens only if the swept zone contains no part of a host triangle and a probe
// point in it lies outside the host.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/prism_cut/ptri.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// The parity ray's directions: the first is the fixed one; the others are cast only when a hit
// of the previous one lands on an edge or a vertex, where two triangles would count one
// crossing twice.
inline constexpr Vec3d PARITY_RAY{0.5732571, 0.6654123, 0.4778895};
inline constexpr Vec3d PARITY_RAY_SECOND{-0.4128897, 0.7341153, -0.5386621};
inline constexpr Vec3d PARITY_RAY_THIRD{0.2857143, -0.4285714, 0.8571429};

// Ray-parity inside test of p against the first min(tris, boxes) host triangles.
bool point_inside(std::span<const PTri> tris, std::span<const Box3> boxes, Vec3d p);

// The host triangles, with their boxes and in their order, that a parity ray of `point_inside`
// cast from any point of the convex hull of `region` could hit; `point_inside` gives the same
// answer on them as on the whole host for every such point. The cut asks many inside questions
// near one opening, and this keeps each from walking the whole host.
struct ParitySubset {
    std::vector<PTri> tris;
    std::vector<Box3> boxes;
};
ParitySubset parity_reachable(std::span<const PTri> tris, std::span<const Box3> boxes,
                              std::span<const Vec3d> region);

// The slack by which `parity_reachable` widens a triangle's shadow against the region's:
// 1e-6 of the larger of `magnitude` (the region's) and the triangle's largest coordinate, plus
// 1e-6 of its longest side.
double parity_margin(const PTri& tri, double magnitude);
// A bound of that slack from the triangle's box (`aabb`), never below it: the sum of the box's
// extents for the longest side, widened past the rounding of the lengths, and the box's largest
// coordinate. NaN when the box has no number on some axis.
double parity_margin_bound(const Box3& box, double magnitude);

// A subset's triangles filed by their shadows seen along the first parity ray, so that each
// first cast reads only the triangles whose shadow, widened well past the rounding of the cast,
// holds the point's: the caps of one opening ask thousands of inside questions of the same few
// hundred triangles, most of which lie nowhere near each ray. `inside` gives `point_inside`'s
// answer on the subset, bit for bit: a cast's parity and its ambiguity do not depend on the
// order or the company of the triangles it reads, only on which of them it crosses.
class ParityIndex {
public:
    explicit ParityIndex(ParitySubset subset);

    bool inside(Vec3d p) const;

    // Whether casts read the cells (else every cast reads the whole subset).
    bool filed() const { return cells_ != 0; }

private:
    // The first ray's cast from p: over the filed triangles of p's cell and the unfiled ones,
    // or over the whole subset where the filing does not answer for p.
    bool first_cast(const Vec3d& p, bool& ambiguous) const;

    ParitySubset subset_;
    std::array<Vec3d, 2> basis_{};
    // Coordinates no larger than this in magnitude are read through the cells.
    double magnitude_ = 0.0;
    double lo_[2] = {0.0, 0.0};
    double step_[2] = {0.0, 0.0};
    std::size_t cells_ = 0; // per axis; none when the subset is read whole
    // Cell c's triangles are members_[first_[c] .. first_[c + 1]), ascending.
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> members_;
    // Triangles nearly edge-on to the ray, whose crossing the rounding can move far: every cast
    // reads them.
    std::vector<std::uint32_t> unfiled_;
};

// Whether the part of the triangle between depths lo and hi, seen along w_axis, overlaps the
// footprint ring (boxes apart by more than `tolerance` never do).
bool tri_touches_slab_footprint(const PTri& tri, const PrismFrame& frame, const Ring& footprint,
                                double lo, double hi, double tolerance);

// Moves the first and the last level outwards through empty host space.
void extend_prism_caps(PrismFrame& frame, std::span<const PTri> tris, std::span<const Box3> boxes);

// Pushes single ring edges outwards through empty host space, keeping each ring simple and
// covering its reference ring.
void extend_profile_edges(PrismFrame& frame, std::span<const PTri> tris,
                          std::span<const Box3> boxes);

} // namespace tessik::geometry::router::voids::prism_cut
