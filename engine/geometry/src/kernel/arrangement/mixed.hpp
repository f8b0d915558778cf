// The constraint segments of every source triangle of an arrangement. Intersection segments found
// on one triangle may cross each other, and so may the clips of coplanar overlaps; every proper
// crossing becomes a vertex (the exact point where the source plane and the two segments'
// supporting planes meet), so that re-triangulation receives segments that meet only at their
// ends. Crossings that a coplanar clip creates are shared with every triangle, of any operand,
// whose segments pass through them, so that both sides of a seam get the same vertices.
//
// Every decision is exact (interval stage first); float boxes only find candidates. Every loop
// tests the work budget and stops when it trips; the arrangement's caller reads the trip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel.hpp"
#include "kernel/interval.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement {

// A transversal intersection segment on a source triangle, with the other operand's triangle
// whose plane cuts the source triangle along it.
struct RawSeg {
    ImplicitPoint a;
    ImplicitPoint b;
    Tri cutter{};
};

} // namespace tessik::geometry::kernel::arrangement

namespace tessik::geometry::kernel::arrangement::mixed {

using retriangulate::Constraint;

// A segment on a source triangle and a second plane containing it (a cutter, or the support of a
// coplanar clip); crossing points are formed from the two supports.
struct Supported {
    ImplicitPoint a;
    ImplicitPoint b;
    Tri support{};
};

struct Validated {
    interval::IntervalLambda a;
    interval::IntervalLambda b;
    bool valid = false;
};

// One operand's constraint segments, one entry per source triangle processed (triangles after a
// budget stop have none).
struct Built {
    std::vector<std::vector<Constraint>> constraints;
    // Only with a coplanar overlap anywhere in the arrangement: each triangle's segments before
    // the coplanar split (phase-one pieces, then its clips).
    std::vector<std::vector<Supported>> segments;
    // Parallel to `segments`: nothing for a triangle that skipped the coplanar split, otherwise
    // one lazily filled slot per segment.
    std::vector<std::optional<std::vector<std::optional<Validated>>>> validated;
};

// The constraints of every source triangle. `raw` and `clips` have one list per triangle;
// crossings that a coplanar split creates are appended to `shared`.
Built build(std::span<const Tri> triangles, std::span<const std::vector<RawSeg>> raw,
            std::span<const std::vector<Supported>> clips, std::vector<ImplicitPoint>& shared,
            bool any_coplanar);

// Adds each shared crossing point to the point list of every triangle one of whose valid segments
// passes through it (once per triangle); fills the validation caches of `built`.
void propagate(std::span<const Tri> triangles, Built& built, std::span<const ImplicitPoint> shared,
               std::span<std::vector<ImplicitPoint>> point_lists);

// Whether the segment may take part in crossings: finite, both ends defined and on both planes,
// both planes proper and distinct. Nothing when the budget refuses the unit it costs.
std::optional<Validated> validate_one(const Tri& triangle, const Supported& segment);

// One checked budget unit: false when refused or when the budget has tripped with it.
bool charge();
// Every f64 that defines the point is finite.
bool finite(const ImplicitPoint& p);
// The point exists: finite, and its denominator (enclosed by `d`) is not zero.
bool defined(const ImplicitPoint& p, const RnInterval& d);
// The point lies exactly on the plane of the triangle.
bool on_plane(const ImplicitPoint& p, const Tri& triangle);
// Sorts by `order` and drops exact repeats, keeping the first; false (v sorted or untouched,
// repeats kept) when the budget refused.
bool canonical(std::vector<ImplicitPoint>& v);
// Exact lexicographic order (x, then y, then z): Negative when p comes first.
Sign order(const ImplicitPoint& p, const ImplicitPoint& q);

} // namespace tessik::geometry::kernel::arrangement::mixed
