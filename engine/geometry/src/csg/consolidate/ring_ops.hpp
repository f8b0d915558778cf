// Ring operations: the clean-up of the contours that the 2D union of a bucket's triangles returns.
// Near-coincident points are welded (each drop remembered, so that seam conformity can restore a
// point another plane needs), nearly collinear vertices are removed only where a topology guard
// proves the removal changes nothing else, and noise rings are dropped. Topology decisions use
// exact-sign orientation; tolerances are in model units of the plan's 2D frame.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::csg::consolidate::ring_ops {

using Point2d = std::array<double, 2>;
// Closed implicitly: the first point is not repeated.
using Ring = std::vector<Point2d>;

// One weld drop.
struct Welded {
    Point2d kept{};
    Point2d dropped{};
    // The weld joined the ring's last point onto its first, across the implicit closing edge.
    bool closing = false;
};

struct WeldResult {
    Ring ring;
    // In the order the drops were made, closing drops last.
    std::vector<Welded> welds;
};

// Drops points closer than min(2^-13 G, 2^-12) to the last kept point, G the power of two at or
// below the ring's span, then welds the closing edge. Drops of at most 1e-4 in both coordinates
// are not reported. Rings of at most 3 points, or that would be left with 2, come back unchanged.
WeldResult weld_near_coincident_2d_tracked(const Ring& ring);

// The rings a simplification must not touch.
using GuardContext = std::span<const Ring* const>;

// Removes vertices whose turn sine is below 1e-4 (nearly straight, or a spike) while
// `topology::admissible` accepts each removal, pass after pass until none is removed.
Ring simplify_with_guard(const Ring& ring, GuardContext others);

namespace topology {
class GuardEdges;
}
// The same, guarded by the edges `guard` answers for.
Ring simplify_guarded(const Ring& ring, const topology::GuardEdges& guard);

// At most 2 points, area below 1e-8, or (unless its area reaches 1e-4 of the reference area) an
// area-to-perimeter ratio below 2^-13 m.
bool ring_is_noise(const Ring& ring, double reference_area, double unit_scale);

} // namespace tessik::geometry::csg::consolidate::ring_ops

namespace tessik::geometry::csg::consolidate::ring_ops::topology {

// A grid of square-ish cells over the box of some edges, in which each edge is filed in the cells
// its box covers.
struct EdgeGrid {
    Point2d origin{}, cell{1.0, 1.0};
    std::size_t columns = 1, rows = 1;

    // Laid over [lo, hi] for `count` edges, whose ends `each_edge(visit)` gives to visit(from,
    // to): about two edges a cell, unless long edges would fill too many cells; then one cell,
    // which is the plain scan of every edge.
    template <class EachEdge>
    void lay(const Point2d& lo, const Point2d& hi, std::size_t count, EachEdge&& each_edge) {
        lay_square(lo, hi, side_for(count));
        std::size_t incidences = 0;
        each_edge([&](const Point2d& from, const Point2d& to) { incidences += covered(from, to); });
        if (incidences > 8 * count + 1024) lay_square(lo, hi, 1);
    }
    // Visits the cells that the box of p and q covers while `visit` (given a cell) answers true;
    // false when it stopped. Coordinates beyond the grid fall in its border cells, so every
    // edge whose box meets the box of p and q is in one of the cells visited.
    template <class Visit>
    bool each_cell(const Point2d& p, const Point2d& q, Visit&& visit) const {
        const std::size_t x0 = cell_of(std::min(p[0], q[0]), 0),
                          x1 = cell_of(std::max(p[0], q[0]), 0),
                          y0 = cell_of(std::min(p[1], q[1]), 1),
                          y1 = cell_of(std::max(p[1], q[1]), 1);
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x)
                if (!visit(y * columns + x)) return false;
        return true;
    }
    std::size_t cells() const { return columns * rows; }

private:
    // How many cells the box of p and q covers, counted without visiting them: a crowded grid
    // is laid again before any edge is filed.
    std::size_t covered(const Point2d& p, const Point2d& q) const {
        return (cell_of(std::max(p[0], q[0]), 0) - cell_of(std::min(p[0], q[0]), 0) + 1) *
               (cell_of(std::max(p[1], q[1]), 1) - cell_of(std::min(p[1], q[1]), 1) + 1);
    }
    static std::size_t side_for(std::size_t count);
    void lay_square(const Point2d& lo, const Point2d& hi, std::size_t side);
    std::size_t cell_of(double v, int axis) const;
};

class RingEdges;

// The edges of the rings a simplification must not touch, in a grid of their boxes made at the
// first question: one simplification asks about them for every removal it tries, and a removal
// only meets the edges near it.
class GuardEdges {
public:
    explicit GuardEdges(GuardContext others) : others_(others) {}
    // The edges of every ring `shared` holds but ring `excluded`'s.
    GuardEdges(const RingEdges& shared, std::size_t excluded)
        : shared_(&shared), excluded_(excluded) {}
    // Whether some other ring has a vertex in the closed triangle (a, b, c) of orientation
    // `sign`, boxed by [lo, hi], or an edge crossing the chord a-c; always so when a point of
    // another ring is not finite.
    bool conflict(int sign, const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& lo,
                  const Point2d& hi) const;

private:
    struct Edge {
        Point2d from, to;
    };
    void build() const;
    GuardContext others_;
    const RingEdges* shared_ = nullptr;
    std::size_t excluded_ = 0;
    mutable bool built_ = false;
    mutable bool all_finite_ = true;
    mutable std::vector<Edge> edges_;
    mutable EdgeGrid grid_;
    // Edges by cell (compressed rows), and the last query that saw each edge.
    mutable std::vector<std::uint32_t> cell_start_, cell_edges_;
    mutable std::vector<std::uint64_t> seen_;
    mutable std::uint64_t query_ = 0;
};

// The edges of many rings in one grid, each kept with the ring it comes from, so that the guard
// of each of them (the edges of all the others) reads one index. Built afresh for each ring
// from all the others, the guards of a face with 144 round holes were 145 grids of 14,000 edges.
class RingEdges {
public:
    // The edges of `rings`, ring k's owned by k; the grid is laid over them.
    explicit RingEdges(std::span<const Ring> rings);
    // Adds the edges of `ring`, owned by `owner` (one of the rings given first).
    void add(const Ring& ring, std::size_t owner);
    // What `GuardEdges::conflict` answers for the edges of every ring added but `owner`'s.
    bool conflict_except(std::size_t owner, int sign, const Point2d& a, const Point2d& b,
                         const Point2d& c, const Point2d& lo, const Point2d& hi) const;

private:
    struct Edge {
        Point2d from, to;
        std::uint32_t owner;
    };
    void file(std::uint32_t e);
    std::vector<Edge> edges_;
    // The edges with an end that is not finite, per owner and in all: they are in no cell.
    std::vector<std::size_t> unfinite_of_;
    std::size_t unfinite_ = 0;
    EdgeGrid grid_;
    std::vector<std::vector<std::uint32_t>> cells_;
    mutable std::vector<std::uint64_t> seen_;
    mutable std::uint64_t query_ = 0;
};

// Whether live vertex `i` (between live `l` and `r`, `live` vertices alive) may be removed: the
// ring keeps its winding, cuts off no vertex of its own or of another ring, and its new chord
// crosses no edge.
bool admissible(std::span<const Point2d> points, const std::vector<bool>& alive, std::size_t l,
                std::size_t i, std::size_t r, std::size_t live, GuardContext others);

// The turning sense of the live vertices (skipping `skip`) at the lowest one: +1, -1 or 0.
int live_winding(std::span<const Point2d> points, const std::vector<bool>& alive,
                 std::optional<std::size_t> skip);

// Whether the segment c-d conflicts with the chord a-b: crosses it, or runs along it from a
// shared end.
bool chord_conflict(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d);

// Whether p lies in the closed triangle (a, b, c) of orientation sign `sign`.
bool inside(int sign, const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p);

} // namespace tessik::geometry::csg::consolidate::ring_ops::topology

namespace tessik::geometry::csg::consolidate::ring_ops::regions {

// A union shape: the outer contour first, then the holes.
using Shape = std::vector<Ring>;

struct CleanShape {
    Ring outer;
    std::vector<Ring> holes;
    std::vector<Welded> outer_welds;
    // One list per kept hole, aligned with `holes`.
    std::vector<std::vector<Welded>> hole_welds;
};

// Welds every contour, then simplifies and noise-tests each shape's outer ring and (when the
// outer ring survives) its holes, guarded by every other ring; surviving shapes in shape order.
std::vector<CleanShape> clean_shapes(std::span<const Shape> shapes, double reference_area,
                                     double unit_scale);

} // namespace tessik::geometry::csg::consolidate::ring_ops::regions
