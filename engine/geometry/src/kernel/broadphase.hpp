// Floating-point broad phase for the exact kernel: an AABB tree built over an operand's triangles
// (or over plain boxes), three conservative queries on it, and the candidate pairs between two
// operands. It only filters: a query may return extra leaves but never misses one its box test
// would accept; the exact predicates downstream make the decisions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::broadphase {

inline constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct Aabb {
    Point3 min{};
    Point3 max{};
    bool operator==(const Aabb&) const = default;
};

struct Node {
    Point3 min{};
    Point3 max{};
    // The input item of a leaf; NONE marks an internal node.
    std::uint32_t item = NONE;
    // Children (0 in a leaf); children always stand before their parent.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    bool operator==(const Node&) const = default;
};

// One input item while the hierarchy is built. Its centroid, the middle of its box, is worked
// out where a split needs it: every level of the build moves every entry, and carrying the
// centroid made each a third larger.
struct BuildEntry {
    std::uint32_t item = 0;
    Aabb box;

    double centroid(int axis) const { return (box.min[axis] + box.max[axis]) * 0.5; }
};

// The box of a triangle; a NaN coordinate is passed over.
Aabb tri_aabb(const Tri& t);

// Builds one node over the entries (reordered in place), children first; returns its index.
std::uint32_t build_node(std::vector<Node>& nodes, std::span<BuildEntry> entries);

struct Bvh {
    std::vector<Node> nodes;
    // Slack of the point and ray queries.
    double eps = 0.0;
    // NONE for a hierarchy without items.
    std::uint32_t root = NONE;

    static Bvh build(std::span<const Tri> triangles);
    static Bvh from_aabbs(std::span<const Aabb> boxes);

    // Append to `out` (not cleared) the items under `node`, in left-to-right leaf order: leaves
    // whose box overlaps the query (closed, touching counts); leaves whose box widened by
    // eps + slack contains the point; leaves whose box widened by eps the segment meets.
    void descend(std::uint32_t node, const Aabb& query, std::vector<std::uint32_t>& out) const;
    void descend_point(std::uint32_t node, const Point3& point, std::vector<std::uint32_t>& out,
                       double slack) const;
    void descend_ray(std::uint32_t node, const Point3& p, const Point3& q,
                     std::vector<std::uint32_t>& out) const;
};

// The hierarchy `Bvh::build` makes over the triangles, made only as far as queries go down it:
// a node's children are made the first time a query passes its box. A cut of a large host asks
// the host's hierarchy about a few of the cutter's pieces, and building all of it was a fifth
// of such a cut. The queries answer as `Bvh`'s do over the same triangles, leaves in the same
// order. Queries change the hierarchy, so one is used by one thread at a time.
class LazyBvh {
public:
    explicit LazyBvh(std::span<const Tri> triangles);
    ~LazyBvh();
    LazyBvh(LazyBvh&&) noexcept;
    LazyBvh& operator=(LazyBvh&&) noexcept;

    bool empty() const { return nodes_.empty(); }
    // The box of every triangle; only when not empty.
    const Aabb& root_box() const { return nodes_.front().box; }
    double eps() const { return eps_; }

    // `Bvh::descend`, `descend_point` and `descend_ray` from the root.
    void descend(const Aabb& query, std::vector<std::uint32_t>& out) const;
    void descend_point(const Point3& point, std::vector<std::uint32_t>& out, double slack) const;
    void descend_ray(const Point3& p, const Point3& q, std::vector<std::uint32_t>& out) const;

private:
    struct Scratch;
    // Entries [begin, end) of `entries_`; `left` (its right sibling follows it) or NONE while
    // the children of a node of two or more entries are not made.
    struct Lazy {
        Aabb box;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t left = NONE;
    };
    Lazy made(std::uint32_t begin, std::uint32_t end) const;
    void expand(std::uint32_t node) const;
    template <class Test>
    void descend_with(const Test& test, std::vector<std::uint32_t>& out) const;

    mutable std::vector<BuildEntry> entries_;
    mutable std::vector<Lazy> nodes_;
    mutable std::unique_ptr<Scratch> scratch_;
    double eps_ = 0.0;
};

// A hierarchy for exact crossing counts of segments against one soup: its eps is raised to
// 2^-30 x the coordinate limit 4 x (M + far), M the largest absolute coordinate of the soup, so
// that the f64 slab tests of `Bvh::descend_ray` stay conservative for every segment within the
// limit. Such a segment crosses no triangle outside the candidates; beyond the limit, or with a
// non-finite coordinate in the soup or the segment, callers count every triangle instead.
struct CrossingHierarchy {
    Bvh bvh;
    double limit = 0.0;
    bool finite = true;

    static CrossingHierarchy build(std::span<const Tri> triangles, double far);
    // The candidates cover every triangle that the segment p-q may cross.
    bool covers(const Point3& p, const Point3& q) const;
};

// Whether the segment p-q meets the box widened by eps (slab clipping, x, then y, then z).
bool seg_hits_aabb(const Point3& p, const Point3& q, const Aabb& box, double eps);

// All index pairs (i into a, j into b) with overlapping triangle boxes, sorted ascending.
std::vector<std::pair<std::size_t, std::size_t>> candidate_pairs(std::span<const Tri> a,
                                                                 std::span<const Tri> b);

} // namespace tessik::geometry::kernel::broadphase

namespace tessik::geometry::kernel {
using broadphase::Bvh;
}
