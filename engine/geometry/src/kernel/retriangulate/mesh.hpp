// The shared pieces of re-triangulating one source triangle: its work order, its interned
// canonical form, the working 2D triangulation, the staged exact tests on vertex ids, and the
// cavity insertion of one point. No vertex is ever rounded for a decision; rounded 2D points
// serve only approximate box tests that reject clearly separated triangles.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel.hpp"
#include "kernel/fixed.hpp"
#include "kernel/interner.hpp"
#include "kernel/interval.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel::retriangulate {

// A segment that must become an edge.
struct Constraint {
    ImplicitPoint a;
    ImplicitPoint b;
};

// One source triangle's work order.
struct RetriInput {
    std::vector<Constraint> constraints;
    // Loose points that must become vertices.
    std::vector<ImplicitPoint> points;
    std::array<Point3, 3> corners{};
};

// The interned, ordered form of a work order.
struct Canonical {
    // Smaller endpoint first, sorted, without repeats or pairs of equal ids.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> constraints;
    // Sorted, without repeats.
    std::vector<std::uint32_t> points;
    std::array<std::uint32_t, 3> corners{};
};

// The rounded 2D box of one triangle, as the point insertion's approximate box test reads it.
// `tri` is the triangle it was made for: an entry whose triangle no longer matches is stale.
struct TriBox {
    std::array<std::uint32_t, 3> tri{UINT32_MAX, UINT32_MAX, UINT32_MAX};
    // False when a corner cannot be rounded: the box test then never rejects the triangle. Kept
    // beside `tri`, in its padding: the memo moves with every edit of the triangles.
    bool known = false;
    std::array<double, 2> lo{};
    std::array<double, 2> hi{};
    // The rounded corners, in the order of `tri`, as the mesh's `approx` entries they are, which
    // never move: the memo moves with every edit of the triangles, and two doubles a corner more
    // were a third of what it moved.
    std::array<const std::array<double, 2>*, 3> corner_at{};
    const std::array<double, 2>& corner(int k) const { return *corner_at[k]; }
};

// An array whose entries point into the rounded points (`approx`) of the mesh that holds it. That
// map's entries never move and go with the mesh when it moves; a copy of a mesh has a map of its
// own, so a copied array keeps its size with every entry as made anew (stale, or not looked up).
template <class Entry>
struct MeshLocal {
    std::vector<Entry> at;
    MeshLocal() = default;
    MeshLocal(const MeshLocal& other) : at(other.at.size()) {}
    MeshLocal& operator=(const MeshLocal& other) {
        at.assign(other.at.size(), Entry{});
        return *this;
    }
    MeshLocal(MeshLocal&&) = default;
    MeshLocal& operator=(MeshLocal&&) = default;
};

// How many triangles use each unordered edge and each vertex, and the distinct vertex ids in
// ascending order, kept in step with a mesh's triangles by `replace_triangles` once
// `index_uses` has made them. Edge look-ups and the vertex list then need no scan of every
// triangle, which made each constraint's recovery quadratic in its face's triangles. Counts that
// fall to zero stay in the tables.
struct Uses {
    bool on = false;
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> edges;
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> vertices;
    std::vector<std::uint32_t> ids;
    // Parallel to `ids`: each id's entry of the mesh's `approx` once a scan of the ids has looked
    // it up (null before), so the scans that test every vertex against a segment's box read it
    // without a hash look-up.
    MeshLocal<const std::optional<std::array<double, 2>>*> approx;
};

struct Mesh2d {
    std::vector<std::array<std::uint32_t, 3>> tris;
    // Memo of the triangles' boxes, parallel to `tris` where it matches: `replace_triangles`
    // keeps it in step, and any other edit of `tris` only costs a recompute of the entries it
    // changed, so the box test reads flat doubles instead of three map look-ups per triangle.
    // Its corners point into this mesh's `approx`.
    MeshLocal<TriBox> boxes;
    // The ascending distinct vertex ids of `tris` (`vertex_ids`) and the triangles they were
    // made from: each constraint scans the vertices again, mostly of an unchanged mesh.
    std::vector<std::uint32_t> ids;
    std::vector<std::array<std::uint32_t, 3>> ids_made_from;
    // Off for a mesh whose triangles are set by hand, and for one of `count_uses_above`
    // triangles or fewer: it is scanned instead.
    Uses uses;
    // When not 0, `replace_triangles` counts the uses once the mesh has more triangles than
    // this: a scan of a few triangles costs less than keeping the counts of each edit.
    std::size_t count_uses_above = 0;
    // Constraint sub-segments that are not edges at the end.
    std::uint64_t unhonoured = 0;
    // Per vertex id looked up so far: its rounded point projected to 2D, or nothing when it
    // cannot be rounded. Made once per id, never changed.
    std::unordered_map<std::uint32_t, std::optional<std::array<double, 2>>> approx;
    bool needs_audit = false;
    // The dropped coordinate.
    std::uint8_t axis = 2;
    // The source corners' exact orientation in the projection; never Zero. Every piece keeps it.
    Sign orientation = Sign::Positive;
};

// Exact orientation of three ids in the projection dropping `axis`: cached boxes, then cached
// lambdas, then the full cascade.
Sign orient2d_v(const Interner& interner, std::uint32_t p, std::uint32_t q, std::uint32_t r,
                std::uint8_t axis);
// orient2d_v(interner, p, q, r, axis) for many r against one (p, q), the same stages with the
// interval terms of p and q made once.
class SegmentOrient {
public:
    SegmentOrient(const Interner& interner, std::uint32_t p, std::uint32_t q, std::uint8_t axis);
    Sign operator()(std::uint32_t r) const;

private:
    const Interner& interner_;
    std::uint32_t p_, q_;
    std::uint8_t axis_;
    bool explicit_ends_;
    // The interval terms of the ends, made for the first question that reaches the interval stage:
    // an ear's three sides are set up for every vertex it might hold, and box tests rule most
    // of those vertices out before any side is asked.
    mutable std::optional<interval::PreparedOrient2d> prepared_;
    // The fixed-width stage of the ends, made when an answer first gets past the interval one.
    mutable std::optional<std::optional<fixed::PreparedLamOrient2d>> fixed_;
};

// Exact lexicographic order of two ids (Negative: p first); one budget unit past the cached
// stages.
Sign cmp_lex_v(const Interner& interner, std::uint32_t p, std::uint32_t q);

// Stable sort of ids by `cmp_lex_v`, ascending: the one order every id sort of the
// re-triangulation uses.
void sort_lex(const Interner& interner, std::span<std::uint32_t> ids);

// The rounded 2D point of an id in the mesh's projection, from `approx` (made on first use);
// nothing when the point cannot be rounded. For approximate box tests only.
const std::optional<std::array<double, 2>>& approx_of(Mesh2d& mesh, const Interner& interner,
                                                      std::uint32_t id);

// The rounded box of the segment (a, b) in the mesh's projection, for rejecting vertices that
// cannot lie on it; nothing when an end cannot be rounded.
struct SegmentBox {
    double lo[2];
    double hi[2];
};
std::optional<SegmentBox> segment_box(Mesh2d& mesh, const Interner& interner, std::uint32_t a,
                                      std::uint32_t b);
// Whether the rounded point av of a vertex lies clearly outside the box, by more than any
// rounding of the points could move it: the vertex is then not on the segment. False when the
// vertex cannot be rounded.
inline bool clearly_off_segment(const SegmentBox& box,
                                const std::optional<std::array<double, 2>>& av) {
    if (!av) return false;
    const double tu = std::fabs((*av)[0]) * 1e-9 + 1e-6;
    const double tv = std::fabs((*av)[1]) * 1e-9 + 1e-6;
    return (*av)[0] > box.hi[0] + tu || (*av)[1] > box.hi[1] + tv || (*av)[0] < box.lo[0] - tu ||
           (*av)[1] < box.lo[1] - tv;
}
// The rounded points of the ids a scan goes through in order, by position: `ids` is a span that
// `vertex_ids` gave, the mesh unchanged since. When it is the counted id list, they are read
// through the look-ups kept beside it (`Uses::approx`), else from `approx_of`.
class ScanRoundings {
public:
    ScanRoundings(Mesh2d& mesh, const Interner& interner, std::span<const std::uint32_t> ids);
    const std::optional<std::array<double, 2>>& operator()(std::size_t i) const {
        if (!listed_) return approx_of(mesh_, interner_, ids_[i]);
        if (!listed_[i]) listed_[i] = &approx_of(mesh_, interner_, ids_[i]);
        return *listed_[i];
    }

private:
    Mesh2d& mesh_;
    const Interner& interner_;
    std::span<const std::uint32_t> ids_;
    const std::optional<std::array<double, 2>>** listed_;
};

// The orientation of (a, b, c) when it holds by a margin that no moving of the points within the
// box tests' tolerance (|x| 1e-9 + 1e-6 per coordinate), nor the rounding of the sum, could
// close: the exact orientation of the points a, b and c were rounded from is then the same, and
// the exact test can be passed over. Zero when the margin is not there.
Sign clear_orientation(const std::array<double, 2>& a, const std::array<double, 2>& b,
                       const std::array<double, 2>& c);
// Whether the clear orientation of (a, b, c) is `side` (never when `side` is Zero).
bool clearly_oriented(const std::array<double, 2>& a, const std::array<double, 2>& b,
                      const std::array<double, 2>& c, Sign side);

// The ascending distinct vertex ids of the triangles, made again only when they have changed.
std::span<const std::uint32_t> vertex_ids(Mesh2d& mesh);

// Counts the uses of the mesh's triangles as they stand; from here on only `replace_triangles`
// may change them.
void index_uses(Mesh2d& mesh);
// Whether some triangle has both u and v as corners, as `retriangulate_audit::present` answers
// on the mesh's triangles.
bool has_edge(const Mesh2d& mesh, std::uint32_t u, std::uint32_t v);

// The memo's entry of triangle i made again for the triangle it now holds.
const TriBox& remake_triangle_box(Mesh2d& mesh, const Interner& interner, std::size_t i);
// The rounded box of triangle i from the memo, made when missing or stale, for a scan that has
// sized the memo to the triangles (`size_box_memo`) and changes none of them, `tri` being
// triangle i: the scans ask for the box of every triangle and find most of them made, so the
// look-up stays in the scan's loop and only a stale entry leaves it.
inline const TriBox& sized_triangle_box(Mesh2d& mesh, const Interner& interner, std::size_t i,
                                        const std::array<std::uint32_t, 3>& tri) {
    const TriBox& box = mesh.boxes.at[i];
    if (box.tri == tri) [[likely]]
        return box;
    return remake_triangle_box(mesh, interner, i);
}
inline void size_box_memo(Mesh2d& mesh) {
    if (mesh.boxes.at.size() != mesh.tris.size()) mesh.boxes.at.resize(mesh.tris.size());
}

// Directed edges in ascending order, each once: what a set of them iterates, in one block. The
// edges of a point's cavity and of a channel's outline are a handful, asked for at every insertion
// and every recovered constraint, and a tree of them was a node allocation per edge.
class DirectedEdges {
public:
    using Edge = std::pair<std::uint32_t, std::uint32_t>;
    explicit DirectedEdges(std::vector<Edge> edges);
    bool contains(const Edge& e) const {
        return std::binary_search(edges_.begin(), edges_.end(), e);
    }
    std::vector<Edge>::const_iterator begin() const { return edges_.begin(); }
    std::vector<Edge>::const_iterator end() const { return edges_.end(); }
    std::size_t size() const { return edges_.size(); }

private:
    std::vector<Edge> edges_;
};

// Directed edges of the selected triangles, three per triangle along its winding, returned sorted.
DirectedEdges directed_edges(const Mesh2d& mesh, std::span<const std::size_t> which);

// Removes the triangles at the ascending indices `gone` (the others keep their order) and appends
// `added`.
void replace_triangles(Mesh2d& mesh, std::span<const std::size_t> gone,
                       std::span<const std::array<std::uint32_t, 3>> added);

// Adds p as a vertex when it lies inside or on the mesh and is not a vertex already: the
// triangles containing it are replaced by the fan of their cavity's boundary around p.
void insert_point(Mesh2d& mesh, const Interner& interner, std::uint32_t p);

} // namespace tessik::geometry::kernel::retriangulate
