#include "triangulation/ear_clip.hpp"

#include "tessik/geometry/resource/resource.hpp"
#include "triangulation/exact_orient.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>

namespace tessik::geometry::triangulation::ear_clip {

namespace {

using detail::orient2d;

constexpr int NONE = -1;
// Rings larger than this are indexed by place so that an ear test visits only the watched places
// near its triangle.
constexpr std::size_t PLACE_INDEX_THRESHOLD = 80;
// Work is charged to the ambient account in blocks of this many units, so that an account limit
// or a cancellation stops a long triangulation without a lock per candidate.
constexpr std::uint64_t CHARGE_BLOCK = 4096;

// Counts the work of one triangulation against its budget and charges it to the thread's
// ambient account. Once the budget is exceeded or the account refused, every further request is
// refused, so loops that ask before each step end promptly.
class WorkMeter {
public:
    explicit WorkMeter(std::uint64_t budget) : budget_(budget) {}

    // Books `units` of work; false when the budget is exceeded or the account stopped the work.
    bool spend(std::uint64_t units) {
        if (failed()) return false;
        used_ = units > budget_ - std::min(used_, budget_) ? budget_ + 1 : used_ + units;
        if (used_ > budget_) {
            over_budget_ = true;
            return false;
        }
        uncharged_ += units;
        if (uncharged_ >= CHARGE_BLOCK) flush();
        return !stop_;
    }
    // Charges what is booked but not yet charged, less what was charged in advance for it.
    void flush() {
        if (stop_ || uncharged_ == 0) return;
        const std::uint64_t due = uncharged_ - resource::draw_advance(uncharged_);
        auto admitted = resource::charge(resource::Demand{due, 0, 0, 0, 0});
        uncharged_ = 0;
        if (!admitted) stop_ = std::move(admitted.error());
    }
    bool failed() const { return over_budget_ || stop_.has_value(); }
    // The failure text once failed(); `otherwise` when the work was not what stopped it.
    std::string failure_text(const char* otherwise) const {
        if (stop_) return stop_->message();
        if (over_budget_) return BUDGET_TEXT;
        return otherwise;
    }

private:
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    std::uint64_t uncharged_ = 0;
    bool over_budget_ = false;
    std::optional<resource::ProgramStop> stop_;
};

struct Node {
    double x, y;
    std::size_t index; // the caller's vertex
    int prev = NONE, next = NONE;
    // The node's place in the place index and its neighbours among the live nodes there, once
    // the ring is indexed.
    int prev_at = NONE, next_at = NONE;
    std::uint32_t place = 0;
    // The pending ring the node belongs to, once the ring is indexed.
    std::uint32_t ring = 0;
};

// A distinct position of the indexed ring with the live nodes resting on it. A place is watched
// when a node there could keep an ear from being clipped: it holds two or more nodes (the ring
// meets itself there), or its one node is reflex or straight. A node that is strictly convex
// and alone at its place never needs a look: were it inside an ear, the ring's part inside the
// ear would have a reflex or straight node farther from the ear's new edge, since the ring's
// interior must lie on the ear's side of it.
struct Place {
    double x, y;
    std::uint64_t code = 0; // along the Morton curve of the index's box
    int head = NONE;        // the first live node here
    std::uint32_t live = 0;
    bool watched = false;
};

// A complete binary tree of boxes over items in a fixed order (places or edges along the Morton
// curve), PER_LEAF to a leaf: root 1, the children of k at 2k and 2k + 1, leaf j at first_leaf +
// j. The boxes hold every item ever added, so they only grow conservative as the items change;
// each box counts the items below it that queries still want, and queries skip those with none.
struct BoxTree {
    static constexpr std::size_t PER_LEAF = 8;
    struct Box {
        double min_x, min_y, max_x, max_y;
        std::uint32_t count;
    };
    std::vector<Box> boxes;
    std::size_t first_leaf = 0;

    // Room for `items` items, every box empty.
    void reset(std::size_t items) {
        const std::size_t leaves = (items + PER_LEAF - 1) / PER_LEAF;
        first_leaf = std::bit_ceil(std::max<std::size_t>(leaves, 1));
        constexpr double INF = std::numeric_limits<double>::infinity();
        boxes.assign(2 * first_leaf, Box{INF, INF, -INF, -INF, 0});
    }
    // Grows the leaf box of `item` over the given box.
    void cover(std::size_t item, double x0, double y0, double x1, double y1) {
        Box& box = boxes[first_leaf + item / PER_LEAF];
        box.min_x = std::min(box.min_x, x0);
        box.min_y = std::min(box.min_y, y0);
        box.max_x = std::max(box.max_x, x1);
        box.max_y = std::max(box.max_y, y1);
    }
    // The inner boxes from the leaves.
    void close() {
        for (std::size_t k = first_leaf; k-- > 1;) {
            const Box &l = boxes[2 * k], &r = boxes[2 * k + 1];
            boxes[k] = {std::min(l.min_x, r.min_x), std::min(l.min_y, r.min_y),
                        std::max(l.max_x, r.max_x), std::max(l.max_y, r.max_y), l.count + r.count};
        }
    }
    // Counts `item` in or out of the boxes above it; returns the boxes touched.
    std::uint64_t count(std::size_t item, bool in) {
        std::size_t k = first_leaf + item / PER_LEAF;
        const std::uint64_t touched = static_cast<std::uint64_t>(std::bit_width(k));
        for (; k >= 1; k /= 2) boxes[k].count += in ? 1u : std::uint32_t(-1);
        return touched;
    }
    // The lowest box above the leaves of items first ... last (first <= last < items).
    std::size_t above(std::size_t first, std::size_t last) const {
        std::size_t k = first_leaf + first / PER_LEAF, l = first_leaf + last / PER_LEAF;
        for (; k != l; k /= 2) l /= 2;
        return k;
    }
    // Visits the boxes with counted items below `top` that `wanted` accepts, one unit of work
    // each, and calls leaf(first, last) with the item range of each such leaf; stops when `leaf`
    // answers false or the meter refuses. False when stopped.
    template <class Wanted, class Leaf>
    bool descend(WorkMeter& meter, std::size_t items, Wanted&& wanted, Leaf&& leaf,
                 std::size_t top = 1) const {
        // Each level leaves at most one sibling waiting, so the depth bounds the stack.
        std::array<std::size_t, 2 * std::numeric_limits<std::size_t>::digits> stack;
        std::size_t depth = 0;
        stack[depth++] = top;
        while (depth > 0) {
            const std::size_t k = stack[--depth];
            if (!meter.spend(1)) return false;
            const Box& box = boxes[k];
            if (box.count == 0 || !wanted(box)) continue;
            if (k < first_leaf) {
                stack[depth++] = 2 * k + 1;
                stack[depth++] = 2 * k;
                continue;
            }
            const std::size_t first = (k - first_leaf) * PER_LEAF;
            if (!leaf(first, std::min(first + PER_LEAF, items))) return false;
        }
        return true;
    }
};

// The ring's nodes (or edges) along the Morton curve of their places (or first ends) within the
// box given: places near each other share leaves, so the boxes of a BoxTree stay small.
std::uint64_t morton_code(double x, double y, double min_x, double min_y, double span);

class Clipper {
public:
    Clipper(std::span<const double> coordinates, std::uint64_t budget)
        : coords_(coordinates), meter_(budget) {}

    std::expected<std::vector<std::size_t>, std::string>
    run(std::span<const std::size_t> hole_starts);

private:
    std::optional<std::vector<std::size_t>> clip_rings(std::span<const std::size_t> hole_starts);

private:
    std::span<const double> coords_;
    // Mutable so that the const candidate tests can book what they visit.
    mutable WorkMeter meter_;
    // What refused the rings when no triangulation was found: one of the failure texts.
    mutable const char* refusal_ = CROSSING_TEXT;
    std::vector<Node> nodes_;
    std::vector<std::size_t> triangles_;
    bool indexed_ = false;
    std::vector<Place> places_;
    BoxTree place_tree_; // counts the watched places
    struct {
        double min_x, min_y, span;
    } place_frame_{};         // the box the places' Morton codes are taken in
    std::uint32_t rings_ = 1; // ring numbers handed out
    // While holes are joined in a large polygon: the edges of the rings by the node they start
    // at (joining moves an edge to a copy of that node, never elsewhere), each node's entry, and
    // the nodes that start a bridge. Node rings are the ring numbers, 0 for the outer ring.
    bool edges_indexed_ = false;
    std::vector<int> edges_;
    std::vector<std::uint32_t> edge_of_;
    BoxTree edge_tree_; // counts the edges of the rings that take part
    std::vector<int> bridges_;
    std::vector<std::uint8_t> joined_;                                   // per ring number
    static constexpr std::uint32_t BRIDGE_EDGE = std::uint32_t{1} << 31; // in edge_of_

    Node& at(int i) { return nodes_[static_cast<std::size_t>(i)]; }
    const Node& at(int i) const { return nodes_[static_cast<std::size_t>(i)]; }

    int orient(int a, int b, int c) const {
        const Node &p = at(a), &q = at(b), &r = at(c);
        return orient2d(p.x, p.y, q.x, q.y, r.x, r.y);
    }
    bool same_place(int a, int b) const { return at(a).x == at(b).x && at(a).y == at(b).y; }
    bool single_or_pair(int p) const { return at(p).prev == at(p).next; }
    // The nearest neighbours at another place: the edges that bound p's wedge.
    int distinct_prev(int p) const {
        int q = at(p).prev;
        while (q != p && same_place(q, p) && meter_.spend(1)) q = at(q).prev;
        return q;
    }
    int distinct_next(int p) const {
        int q = at(p).next;
        while (q != p && same_place(q, p) && meter_.spend(1)) q = at(q).next;
        return q;
    }

    int insert_after(std::size_t vertex, int last);
    int build_ring(std::size_t begin, std::size_t end, bool counter_clockwise);
    void remove(int p);
    int copy_of(int p);
    int split_ring(int a, int b);

    // The tip of a zero-width spike; with `straight`, also a repeated node or one lying straight
    // between its neighbours. Repeats are kept until then: both copies keep their ring edges.
    bool degenerate(int p, bool straight) const {
        const int prev = at(p).prev, next = at(p).next;
        if (straight) return same_place(p, next) || orient(prev, p, next) == 0;
        if (same_place(p, next) || same_place(p, prev) || orient(prev, p, next) != 0) return false;
        const Node &a = at(prev), &b = at(p), &c = at(next);
        return (a.x - b.x) * (c.x - b.x) + (a.y - b.y) * (c.y - b.y) > 0.0;
    }
    int filter_all(int start, bool straight);
    // A node straight between its neighbours that no other node shares its place with, in an
    // indexed ring; leaving it out changes neither the ring's shape nor its contacts.
    bool straight_alone(int p) const;
    bool split_touching_edges(std::span<const int> rings);
    bool crosses_itself(int start) const;
    bool sweep_edges(std::span<const int> rings, std::vector<std::pair<int, int>>* touches) const;
    // Per node of the rings (indexed by node, 0 elsewhere), the rank of its position among the
    // distinct positions of the rings in (x, y) order. `count` is the rings' node count.
    std::vector<std::uint32_t> number_places(std::span<const int> rings, std::size_t count) const;
    int clean_around(int p);

    bool in_wedge(int a, int b, bool closed) const;
    bool locally_inside(int a, int b) const { return in_wedge(a, b, false); }
    bool segments_conflict(int s0, int s1, int e0, int e1) const;
    bool blocks_ear(int a, int b, int c, int p) const;
    enum class EarVerdict { Ear, NoEar, Costly };
    // Whether the node is an ear; Costly when the test would look at more than `limit` boxes
    // and nodes of the place index before deciding.
    EarVerdict is_ear(int ear, std::uint64_t limit) const;
    bool inside_once(int a, int b, int c) const;
    // The edges of p's ring from p's place to q's less those from q's place to p's.
    int turns_along(int p, int q) const;

    void build_place_index(int start);
    // Sets whether node p's place is watched, after a change of its nodes or their neighbours.
    void refresh_place(int p);

    bool eliminate_holes(int& outer, std::span<const std::size_t> hole_starts);
    // The bridge target, and whether the hole touches the outer ring there.
    std::pair<int, bool> find_bridge(int hole, int outer) const;
    // Indexes the edges of the outer ring (first) and the holes for joining.
    void build_edge_index(std::span<const int> rings);
    // Books the bridge that split_ring(target, from) made, with the copies it made of both.
    void index_join(int target, int target_copy, int from_copy);
    struct Rect {
        double min_x, min_y, max_x, max_y;
    };
    // Calls visit(p) for the edges p -> next that may meet `near` (read anew at each box, so
    // that visit may shrink it): in a small polygon every edge of the ring from `start`, in
    // order; with the edge index, those of the joined rings, or with `all` of every ring taking
    // part. Stops when visit answers false; false when stopped so or by the meter.
    template <class Visit>
    bool each_edge(int start, const Rect& near, bool all, Visit&& visit) const;
    bool bridge_valid(int hole, int target, int outer, std::span<const int> other_holes) const;

    bool clip(int ear, std::vector<int>& pending);
    bool split(int start, std::vector<int>& pending);
    bool inside_by_parity(int start, double x, double y) const;
    // The ring's node count, booked as work.
    std::size_t ring_size(int start) const;
};

std::size_t Clipper::ring_size(int start) const {
    std::size_t count = 0;
    int p = start;
    do {
        ++count;
        p = at(p).next;
    } while (p != start);
    meter_.spend(count);
    return count;
}

int Clipper::insert_after(std::size_t vertex, int last) {
    Node n{coords_[2 * vertex], coords_[2 * vertex + 1], vertex};
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(n);
    if (last == NONE) {
        at(id).prev = at(id).next = id;
    } else {
        at(id).next = at(last).next;
        at(id).prev = last;
        at(at(last).next).prev = id;
        at(last).next = id;
    }
    return id;
}

int Clipper::build_ring(std::size_t begin, std::size_t end, bool counter_clockwise) {
    if (end <= begin) return NONE;
    // About the first vertex, so that rings far from the origin keep their orientation.
    const double ox = coords_[2 * begin], oy = coords_[2 * begin + 1];
    double twice_area = 0.0;
    for (std::size_t i = begin, j = end - 1; i < end; j = i++)
        twice_area += (coords_[2 * j] - ox) * (coords_[2 * i + 1] - oy) -
                      (coords_[2 * i] - ox) * (coords_[2 * j + 1] - oy);
    int last = NONE;
    if ((twice_area > 0.0) == counter_clockwise || twice_area == 0.0) {
        for (std::size_t i = begin; i < end; ++i) last = insert_after(i, last);
    } else {
        for (std::size_t i = end; i-- > begin;) last = insert_after(i, last);
    }
    return last;
}

void Clipper::remove(int p) {
    Node& n = at(p);
    at(n.next).prev = n.prev;
    at(n.prev).next = n.next;
    if (!indexed_) return;
    Place& place = places_[n.place];
    if (n.prev_at != NONE)
        at(n.prev_at).next_at = n.next_at;
    else if (place.head == p)
        place.head = n.next_at;
    if (n.next_at != NONE) at(n.next_at).prev_at = n.prev_at;
    n.prev_at = n.next_at = NONE;
    --place.live;
    refresh_place(p);
    refresh_place(n.prev);
    refresh_place(n.next);
}

int Clipper::copy_of(int p) {
    const int id = static_cast<int>(nodes_.size());
    Node n = at(p);
    n.prev = n.next = NONE;
    n.prev_at = n.next_at = NONE;
    nodes_.push_back(n);
    if (indexed_) {
        // Same place as the original: it goes right after it in the place's list.
        at(id).prev_at = p;
        at(id).next_at = at(p).next_at;
        if (at(p).next_at != NONE) at(at(p).next_at).prev_at = id;
        at(p).next_at = id;
        ++places_[n.place].live;
    }
    return id;
}

// Joins a and b by a doubled edge: a -> b stays in the ring of a, and the copies b2 -> a2 close
// the other side. When a and b lie on different rings, the rings become one; when on the same
// ring, it falls apart into the ring of a and the ring of b2, both returned through a and b2.
int Clipper::split_ring(int a, int b) {
    const int a2 = copy_of(a);
    const int b2 = copy_of(b);
    const int an = at(a).next;
    const int bp = at(b).prev;
    at(a).next = b;
    at(b).prev = a;
    at(a2).next = an;
    at(an).prev = a2;
    at(b2).next = a2;
    at(a2).prev = b2;
    at(bp).next = b2;
    at(b2).prev = bp;
    if (indexed_) {
        // Both places now hold two nodes; the neighbours' turns are unchanged.
        refresh_place(a);
        refresh_place(b);
    }
    return b2;
}

// Removes every repeated node and spike tip (and straight node, with `straight`); returns a
// surviving node.
int Clipper::filter_all(int start, bool straight) {
    int p = start;
    int end = start;
    bool again;
    do {
        again = false;
        if (single_or_pair(p) && at(p).next == p) break;
        if (!meter_.spend(1)) break;
        if (degenerate(p, straight)) {
            const int prev = at(p).prev;
            remove(p);
            p = end = prev;
            if (at(p).next == p) break;
            again = true;
        } else {
            p = at(p).next;
        }
    } while (again || p != end);
    return end;
}

bool Clipper::straight_alone(int p) const {
    if (!indexed_ || places_[at(p).place].live != 1) return false;
    const int prev = at(p).prev, next = at(p).next;
    if (same_place(p, prev) || same_place(p, next) || orient(prev, p, next) != 0) return false;
    const Node &a = at(prev), &b = at(p), &c = at(next);
    return (a.x - b.x) * (c.x - b.x) + (a.y - b.y) * (c.y - b.y) < 0.0;
}

// Removes the degenerate nodes that a clipped ear can leave at and beside p.
int Clipper::clean_around(int p) {
    bool changed = true;
    while (changed && !single_or_pair(p) && meter_.spend(1)) {
        changed = false;
        const int around[3] = {at(p).prev, p, at(p).next};
        for (const int q : around) {
            if (degenerate(q, false)) {
                const int keep = q == p ? at(p).prev : p;
                remove(q);
                p = keep;
                changed = true;
                break;
            }
        }
    }
    return p;
}

// Whether the direction from a towards b points into the interior wedge at a (the interior lies
// left of every edge); `closed` counts the wedge's bounding rays, and b at a itself, as inside.
bool Clipper::in_wedge(int a, int b, bool closed) const {
    if (closed && same_place(a, b)) return true;
    const int pa = distinct_prev(a), na = distinct_next(a);
    const int turn = orient(pa, a, na);
    const int least = closed ? 0 : 1;
    const int in_left = orient(pa, a, b), out_left = orient(a, na, b);
    if (turn > 0) return in_left >= least && out_left >= least;
    if (turn < 0) return in_left >= least || out_left >= least;
    // Straight through a: the interior is the left half-plane; a spike has no usable wedge.
    const Node &p = at(pa), &q = at(a), &r = at(na);
    const double along = (p.x - q.x) * (r.x - q.x) + (p.y - q.y) * (r.y - q.y);
    return along < 0.0 && out_left >= least;
}

bool Clipper::segments_conflict(int s0, int s1, int e0, int e1) const {
    // A shared endpoint is harmless unless the segments run along each other from it.
    const int shared_s = same_place(s0, e0) || same_place(s0, e1)   ? s0
                         : same_place(s1, e0) || same_place(s1, e1) ? s1
                                                                    : NONE;
    if (shared_s != NONE) {
        const int other_s = shared_s == s0 ? s1 : s0;
        const int shared_e = same_place(shared_s, e0) ? e0 : e1;
        const int other_e = shared_e == e0 ? e1 : e0;
        if (same_place(other_s, other_e)) return true;
        if (orient(shared_s, other_s, other_e) != 0) return false;
        const Node &x = at(shared_s), &s = at(other_s), &e = at(other_e);
        return (s.x - x.x) * (e.x - x.x) + (s.y - x.y) * (e.y - x.y) > 0.0;
    }
    const int o1 = orient(s0, s1, e0), o2 = orient(s0, s1, e1);
    const int o3 = orient(e0, e1, s0), o4 = orient(e0, e1, s1);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    auto on_segment = [&](int p, int q, int r) { // r on closed segment pq, given collinear
        const Node &a = at(p), &b = at(q), &c = at(r);
        return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) &&
               std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
    };
    if ((o1 == 0 && on_segment(s0, s1, e0)) || (o2 == 0 && on_segment(s0, s1, e1))) return true;
    // An end of the segment resting on the edge: harmless when the segment leaves it towards
    // the interior side (left of the edge).
    if (o3 == 0 && on_segment(e0, e1, s0)) return orient(e0, e1, s1) <= 0;
    if (o4 == 0 && on_segment(e0, e1, s1)) return orient(e0, e1, s0) <= 0;
    return false;
}

// Whether node p keeps the counter-clockwise triangle (a, b, c) from being clipped: p inside,
// or p on its boundary with one of p's edges entering it.
bool Clipper::blocks_ear(int a, int b, int c, int p) const {
    const int o_ab = orient(a, b, p), o_bc = orient(b, c, p), o_ca = orient(c, a, p);
    if (o_ab < 0 || o_bc < 0 || o_ca < 0) return false;
    if (o_ab > 0 && o_bc > 0 && o_ca > 0) return true;
    const bool need_ab = o_ab == 0, need_bc = o_bc == 0, need_ca = o_ca == 0;
    const bool at_corner = same_place(p, a) || same_place(p, b) || same_place(p, c);
    // A node on the new edge c -> a would touch the remaining ring there: refuse such an ear.
    if (need_ca && !at_corner) return true;
    // On the boundary: the triangle near p is the intersection of the half-planes of the sides
    // through p; an edge of p that points into all of them enters the triangle.
    auto enters = [&](int q) {
        if (same_place(p, q)) return false;
        if (need_ab && orient(a, b, q) <= 0) return false;
        if (need_bc && orient(b, c, q) <= 0) return false;
        if (need_ca && orient(c, a, q) <= 0) return false;
        return true;
    };
    return enters(at(p).prev) || enters(at(p).next);
}

Clipper::EarVerdict Clipper::is_ear(int ear, std::uint64_t limit) const {
    const int a = at(ear).prev, b = ear, c = at(ear).next;
    if (!meter_.spend(1) || orient(a, b, c) <= 0) return EarVerdict::NoEar;
    // Another node on a corner means the ring meets itself there; the edges at such a corner
    // may run along the triangle's sides with the ring doubled back over them, which no local
    // test sees, so the triangle's winding number settles it.
    bool shared_corner = false;
    const Node &na = at(a), &nb = at(b), &nc = at(c);
    const double min_x = std::min({na.x, nb.x, nc.x}), max_x = std::max({na.x, nb.x, nc.x});
    const double min_y = std::min({na.y, nb.y, nc.y}), max_y = std::max({na.y, nb.y, nc.y});
    std::uint64_t looked = 0;
    bool costly = false;
    auto blocks = [&](int p) {
        if (!meter_.spend(1)) return true;
        if (++looked > limit) return costly = true;
        const Node& n = at(p);
        if (n.x < min_x || n.x > max_x || n.y < min_y || n.y > max_y) return false;
        if (same_place(p, a) || same_place(p, b) || same_place(p, c)) shared_corner = true;
        return blocks_ear(a, b, c, p);
    };
    if (!indexed_) {
        for (int p = at(c).next; p != a; p = at(p).next)
            if (blocks(p)) return EarVerdict::NoEar;
    } else {
        // Down the box tree, past boxes without watched places, beside the triangle's box or
        // wholly right of one of its sides (the box corner farthest left of a side decides).
        const Node* corners[3] = {&na, &nb, &nc};
        auto wanted = [&](const BoxTree::Box& box) {
            if (++looked > limit) return !(costly = true);
            if (box.max_x < min_x || box.min_x > max_x || box.max_y < min_y || box.min_y > max_y)
                return false;
            for (int e = 0; e < 3; ++e) {
                const Node &p = *corners[e], &q = *corners[(e + 1) % 3];
                const double x = q.y - p.y <= 0.0 ? box.max_x : box.min_x;
                const double y = q.x - p.x >= 0.0 ? box.max_y : box.min_y;
                if (orient2d(p.x, p.y, q.x, q.y, x, y) < 0) return false;
            }
            return true;
        };
        bool blocked = false;
        auto leaf = [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                if (!places_[i].watched) continue;
                for (int p = places_[i].head; p != NONE; p = at(p).next_at)
                    if (p != a && p != b && p != c && blocks(p)) return !(blocked = true);
            }
            return true;
        };
        // Places in the triangle's box lie between the Morton codes of its corners, and so
        // below the box above those places' leaves: the descent starts there.
        auto code_of = [&](double x, double y) {
            return morton_code(x, y, place_frame_.min_x, place_frame_.min_y, place_frame_.span);
        };
        const std::uint64_t low = code_of(min_x, min_y), high = code_of(max_x, max_y);
        const auto first = std::partition_point(places_.begin(), places_.end(),
                                                [&](const Place& pl) { return pl.code < low; });
        const auto last = std::partition_point(first, places_.end(),
                                               [&](const Place& pl) { return pl.code <= high; });
        if (!meter_.spend(1)) return EarVerdict::NoEar;
        // The ear's own corners are places in its box, so the range is never empty.
        const std::size_t top =
            first == last ? 1
                          : place_tree_.above(static_cast<std::size_t>(first - places_.begin()),
                                              static_cast<std::size_t>(last - places_.begin()) - 1);
        if (!place_tree_.descend(meter_, places_.size(), wanted, leaf, top) && !blocked)
            return EarVerdict::NoEar;
        if (costly) return EarVerdict::Costly;
        if (blocked) return EarVerdict::NoEar;
    }
    return !shared_corner || inside_once(a, b, c) ? EarVerdict::Ear : EarVerdict::NoEar;
}

int Clipper::turns_along(int p, int q) const {
    const std::uint32_t ring = at(p).ring;
    // An edge from either end that runs along the side but ends elsewhere overlaps it only in
    // part: then the count says nothing, and 0 is answered.
    auto overlaps_in_part = [&](int from, int to, int r) {
        if (same_place(r, to) || same_place(r, from) || orient(from, to, r) != 0) return false;
        const Node &f = at(from), &t = at(to), &e = at(r);
        return (t.x - f.x) * (e.x - f.x) + (t.y - f.y) * (e.y - f.y) > 0.0;
    };
    int turns = 0;
    for (const auto& [from, to, step] : {std::tuple{p, q, 1}, std::tuple{q, p, -1}}) {
        for (int r = places_[at(from).place].head; r != NONE; r = at(r).next_at) {
            if (!meter_.spend(1)) return 0;
            if (at(r).ring != ring) continue;
            if (overlaps_in_part(from, to, at(r).next) || overlaps_in_part(from, to, at(r).prev))
                return 0;
            if (same_place(at(r).next, to)) turns += step;
        }
    }
    return turns;
}

// Whether the ring winds exactly once around the inside of triangle (a, b, c), judged at its
// centroid; a centroid that rounds out of a sliver triangle gives no verdict, and the ear waits.
bool Clipper::inside_once(int a, int b, int c) const {
    // The ring winds at most once around any point (crossing and doubly wound rings are refused,
    // and clipping a triangle wound once keeps it so), and no edge passes through the triangle.
    // So when the ring runs along a side once more forwards than backwards, the winding number
    // inside is one more than beside it, which is 0: it is 1.
    if (indexed_ && (turns_along(a, b) == 1 || turns_along(b, c) == 1)) return true;
    const Node &na = at(a), &nb = at(b), &nc = at(c);
    const double x = (na.x + nb.x + nc.x) / 3.0, y = (na.y + nb.y + nc.y) / 3.0;
    if (orient2d(na.x, na.y, nb.x, nb.y, x, y) <= 0 ||
        orient2d(nb.x, nb.y, nc.x, nc.y, x, y) <= 0 || orient2d(nc.x, nc.y, na.x, na.y, x, y) <= 0)
        return false;
    int winding = 0;
    ring_size(a);
    if (meter_.failed()) return false;
    int p = a;
    do {
        const Node &s = at(p), &e = at(s.next);
        if (s.y <= y) {
            if (e.y > y && orient2d(s.x, s.y, e.x, e.y, x, y) > 0) ++winding;
        } else if (e.y <= y && orient2d(s.x, s.y, e.x, e.y, x, y) < 0) {
            --winding;
        }
        p = s.next;
    } while (p != a);
    return winding == 1;
}

namespace {
// The bits of v spread to the even positions of a 64-bit word.
std::uint64_t spread_bits(std::uint32_t v) {
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}
// v's position in [lo, lo + span] on 32 bits, saturating (NaN to 0).
std::uint32_t quantise(double v, double lo, double span) {
    if (!(span > 0.0)) return 0;
    const double q = (v - lo) / span * 4294967295.0;
    if (!(q > 0.0)) return 0;
    return q >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(q);
}
} // namespace

std::uint64_t morton_code(double x, double y, double min_x, double min_y, double span) {
    return spread_bits(quantise(x, min_x, span)) | (spread_bits(quantise(y, min_y, span)) << 1);
}

void Clipper::build_place_index(int start) {
    const std::size_t count = ring_size(start);
    double min_x = at(start).x, max_x = min_x, min_y = at(start).y, max_y = min_y;
    int p = start;
    do {
        min_x = std::min(min_x, at(p).x);
        min_y = std::min(min_y, at(p).y);
        max_x = std::max(max_x, at(p).x);
        max_y = std::max(max_y, at(p).y);
        p = at(p).next;
    } while (p != start);
    struct Keyed {
        std::uint64_t code;
        int node;
    };
    std::vector<Keyed> order;
    order.reserve(count);
    const double span = std::max(max_x - min_x, max_y - min_y);
    place_frame_ = {min_x, min_y, span};
    p = start;
    do {
        order.push_back({morton_code(at(p).x, at(p).y, min_x, min_y, span), p});
        p = at(p).next;
    } while (p != start);
    std::sort(order.begin(), order.end(), [&](const Keyed& l, const Keyed& r) {
        if (l.code != r.code) return l.code < r.code;
        const Node &a = at(l.node), &b = at(r.node);
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    meter_.spend(count); // the sort, booked like the sweeps' sorts

    places_.clear();
    places_.reserve(count);
    for (const Keyed& k : order) {
        Node& n = at(k.node);
        if (places_.empty() || places_.back().x != n.x || places_.back().y != n.y)
            places_.push_back({n.x, n.y, k.code});
        Place& place = places_.back();
        n.place = static_cast<std::uint32_t>(places_.size() - 1);
        n.ring = 0;
        n.prev_at = NONE;
        n.next_at = place.head;
        if (place.head != NONE) at(place.head).prev_at = k.node;
        place.head = k.node;
        ++place.live;
    }
    place_tree_.reset(places_.size());
    for (std::size_t i = 0; i < places_.size(); ++i)
        place_tree_.cover(i, places_[i].x, places_[i].y, places_[i].x, places_[i].y);
    place_tree_.close();
    meter_.spend(places_.size() + place_tree_.boxes.size());
    indexed_ = true;
    for (std::size_t i = 0; i < places_.size(); ++i) refresh_place(places_[i].head);
}

void Clipper::refresh_place(int p) {
    const std::uint32_t i = at(p).place;
    Place& place = places_[i];
    bool watched = place.live >= 2;
    if (place.live == 1) {
        const int q = place.head;
        watched = orient(at(q).prev, q, at(q).next) <= 0;
    }
    if (watched == place.watched) return;
    place.watched = watched;
    meter_.spend(place_tree_.count(i, watched));
}

void Clipper::build_edge_index(std::span<const int> rings) {
    std::size_t count = 0;
    for (const int start : rings) count += ring_size(start);
    double min_x = at(rings[0]).x, max_x = min_x, min_y = at(rings[0]).y, max_y = min_y;
    struct Keyed {
        std::uint64_t code;
        int node;
    };
    std::vector<Keyed> order;
    order.reserve(count);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        int p = rings[r];
        do {
            at(p).ring = static_cast<std::uint32_t>(r);
            min_x = std::min(min_x, at(p).x);
            min_y = std::min(min_y, at(p).y);
            max_x = std::max(max_x, at(p).x);
            max_y = std::max(max_y, at(p).y);
            order.push_back({0, p});
            p = at(p).next;
        } while (p != rings[r]);
    }
    const double span = std::max(max_x - min_x, max_y - min_y);
    for (Keyed& k : order) {
        const Node &a = at(k.node), &b = at(a.next);
        k.code = morton_code(0.5 * a.x + 0.5 * b.x, 0.5 * a.y + 0.5 * b.y, min_x, min_y, span);
    }
    std::sort(order.begin(), order.end(), [](const Keyed& l, const Keyed& r) {
        return l.code != r.code ? l.code < r.code : l.node < r.node;
    });
    meter_.spend(count); // the sort, booked like the sweeps' sorts
    edges_.clear();
    edges_.reserve(count);
    edge_of_.assign(nodes_.size(), std::uint32_t(NONE));
    edge_tree_.reset(count);
    for (const Keyed& k : order) {
        const Node &a = at(k.node), &b = at(a.next);
        edge_of_[static_cast<std::size_t>(k.node)] = static_cast<std::uint32_t>(edges_.size());
        edge_tree_.cover(edges_.size(), std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                         std::max(a.y, b.y));
        edge_tree_.boxes[edge_tree_.first_leaf + edges_.size() / BoxTree::PER_LEAF].count++;
        edges_.push_back(k.node);
    }
    edge_tree_.close();
    meter_.spend(edge_tree_.boxes.size());
    bridges_.clear();
    joined_.assign(rings.size(), 0);
    joined_[0] = 1;
    edges_indexed_ = true;
}

void Clipper::index_join(int target, int target_copy, int from_copy) {
    if (!edges_indexed_) return;
    edge_of_.resize(nodes_.size(), std::uint32_t(NONE));
    // The target's old edge now starts at its copy; the target and the hole node's copy start
    // the two sides of the bridge.
    const std::uint32_t moved = edge_of_[static_cast<std::size_t>(target)];
    if (moved == std::uint32_t(NONE)) {
        // Not an edge the index knows: the searches walk the ring from here on.
        edges_indexed_ = false;
        return;
    }
    if (moved & BRIDGE_EDGE)
        bridges_[moved & ~BRIDGE_EDGE] = target_copy;
    else
        edges_[moved] = target_copy;
    edge_of_[static_cast<std::size_t>(target_copy)] = moved;
    edge_of_[static_cast<std::size_t>(target)] =
        BRIDGE_EDGE | static_cast<std::uint32_t>(bridges_.size());
    bridges_.push_back(target);
    edge_of_[static_cast<std::size_t>(from_copy)] =
        BRIDGE_EDGE | static_cast<std::uint32_t>(bridges_.size());
    bridges_.push_back(from_copy);
    joined_[at(from_copy).ring] = 1;
}

template <class Visit>
bool Clipper::each_edge(int start, const Rect& near, bool all, Visit&& visit) const {
    if (!edges_indexed_) {
        int p = start;
        do {
            if (!meter_.spend(1)) return false;
            const int q = at(p).next;
            if (!visit(p)) return false;
            p = q;
        } while (p != start);
        return true;
    }
    auto overlaps = [&](double x0, double y0, double x1, double y1) {
        return x0 <= near.max_x && x1 >= near.min_x && y0 <= near.max_y && y1 >= near.min_y;
    };
    auto wanted = [&](const BoxTree::Box& b) {
        return overlaps(b.min_x, b.min_y, b.max_x, b.max_y);
    };
    bool visited_all = true;
    auto leaf = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const int p = edges_[i];
            if (!all && !joined_[at(p).ring]) continue;
            if (!meter_.spend(1)) return false;
            if (!visit(p)) return visited_all = false;
        }
        return true;
    };
    if (!edge_tree_.descend(meter_, edges_.size(), wanted, leaf) || !visited_all) return false;
    for (const int p : bridges_) {
        if (!meter_.spend(1)) return false;
        const Node &a = at(p), &b = at(a.next);
        if (overlaps(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                     std::max(a.y, b.y)) &&
            !visit(p))
            return false;
    }
    return true;
}

// The outer node that the hole's leftmost node is joined to: the nearest edge met by a ray
// towards -x, then the reflex node inside the ray's triangle with the smallest angle to the ray.
std::pair<int, bool> Clipper::find_bridge(int hole, int outer) const {
    const double hx = at(hole).x, hy = at(hole).y;
    double qx = -std::numeric_limits<double>::infinity();
    int m = NONE;
    bool touching = false;
    // Edges beside the nearest one met so far cannot be nearer.
    Rect ray{qx, hy, hx, hy};
    // Where the hole touches a vertex, several nodes may rest there: the first whose wedge
    // holds an edge of the hole, else the first met.
    auto faces_hole = [&](int v) {
        return in_wedge(v, at(hole).next, true) || in_wedge(v, at(hole).prev, true);
    };
    int touched = NONE;
    each_edge(outer, ray, false, [&](int p) {
        const Node &a = at(p), &b = at(a.next);
        if (a.x == hx && a.y == hy) {
            if (touched == NONE) touched = p;
            if (!faces_hole(p)) return true;
            touched = p;
            return false;
        }
        // An edge ending where the hole touches: its end node is met as a vertex.
        if (b.x == hx && b.y == hy) return true;
        if (hy <= a.y && hy >= b.y && b.y != a.y) {
            const double x = a.x + (hy - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x <= hx && x > qx) {
                ray.min_x = qx = x;
                m = a.x < b.x ? p : a.next;
                if (x == hx) return !(touching = true); // the hole touches this edge
            }
        }
        return true;
    });
    if (meter_.failed()) return {NONE, false};
    if (touched != NONE) return {touched, true};
    if (touching || m == NONE) return {m, touching};

    const double mx = at(m).x, my = at(m).y;
    double best_tan = std::numeric_limits<double>::infinity();
    const double t0x = hy < my ? hx : qx, t2x = hy < my ? qx : hx;
    const Rect triangle{mx, std::min(hy, my), hx, std::max(hy, my)};
    each_edge(m, triangle, false, [&](int p) {
        const Node& n = at(p);
        if (hx >= n.x && n.x >= mx && hx != n.x) {
            const int s1 = orient2d(t0x, hy, mx, my, n.x, n.y);
            const int s2 = orient2d(mx, my, t2x, hy, n.x, n.y);
            const int s3 = orient2d(t2x, hy, t0x, hy, n.x, n.y);
            const bool in_triangle =
                (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
            if (in_triangle && locally_inside(p, hole)) {
                const double tan = std::abs(hy - n.y) / (hx - n.x);
                if (tan < best_tan || (tan == best_tan && n.x > at(m).x)) {
                    m = p;
                    best_tan = tan;
                }
            }
        }
        return true;
    });
    if (meter_.failed()) return {NONE, false};
    return {m, false};
}

bool Clipper::bridge_valid(int hole, int target, int outer,
                           std::span<const int> other_holes) const {
    if (same_place(hole, target)) return true;
    if (!locally_inside(target, hole) || !locally_inside(hole, target)) return false;
    auto clear_of = [&](int p, int skip, int also_skip) {
        const int q = at(p).next;
        return p == skip || q == skip || p == also_skip || q == also_skip ||
               !segments_conflict(hole, target, p, q);
    };
    if (edges_indexed_) {
        // Every edge near the bridge: those of the joined rings, of the hole and of the holes
        // still to join.
        const Node &h = at(hole), &t = at(target);
        const Rect near{std::min(h.x, t.x), std::min(h.y, t.y), std::max(h.x, t.x),
                        std::max(h.y, t.y)};
        return each_edge(outer, near, true, [&](int p) { return clear_of(p, target, hole); });
    }
    auto ring_clear = [&](int start, int skip) {
        int p = start;
        do {
            const int q = at(p).next;
            if (!meter_.spend(1)) return false;
            if (!clear_of(p, skip, skip)) return false;
            p = q;
        } while (p != start);
        return true;
    };
    if (!ring_clear(outer, target) || !ring_clear(hole, hole)) return false;
    for (const int h : other_holes)
        if (h != NONE && !ring_clear(h, NONE)) return false;
    return true;
}

namespace {
struct PlaceKey {
    std::uint64_t x, y;
    bool operator==(const PlaceKey&) const = default;
};
struct PlaceHash {
    std::size_t operator()(const PlaceKey& k) const {
        return static_cast<std::size_t>((k.x * 0x9E3779B97F4A7C15ull) ^ (k.y + (k.x >> 7)));
    }
};
} // namespace

bool Clipper::eliminate_holes(int& outer, std::span<const std::size_t> hole_starts) {
    const std::size_t n = coords_.size() / 2;
    std::vector<int> leftmost;
    for (std::size_t k = 0; k < hole_starts.size(); ++k) {
        const std::size_t begin = hole_starts[k];
        const std::size_t end = k + 1 < hole_starts.size() ? hole_starts[k + 1] : n;
        int ring = build_ring(begin, end, false);
        if (ring != NONE) ring = filter_all(ring, false); // a spike tip has no wedge to bridge to
        if (ring == NONE || single_or_pair(ring)) continue;
        leftmost.push_back(ring);
    }
    {
        // Holes resting on the outer ring or on each other then meet it at shared corners.
        std::vector<int> rings{outer};
        rings.insert(rings.end(), leftmost.begin(), leftmost.end());
        if (!split_touching_edges(rings)) return false;
        // In a large polygon, the bridge searches and checks look only at the edges nearby.
        if (n > PLACE_INDEX_THRESHOLD) build_edge_index(rings);
    }
    for (int& ring : leftmost) {
        ring_size(ring);
        int best = ring, p = ring;
        do {
            if (at(p).x < at(best).x || (at(p).x == at(best).x && at(p).y < at(best).y)) best = p;
            p = at(p).next;
        } while (p != ring);
        ring = best;
    }
    std::sort(leftmost.begin(), leftmost.end(), [&](int l, int r) {
        return at(l).x != at(r).x ? at(l).x < at(r).x : at(l).y < at(r).y;
    });

    std::unordered_map<PlaceKey, std::vector<int>, PlaceHash> merged;
    auto key = [&](int p) {
        return PlaceKey{std::bit_cast<std::uint64_t>(at(p).x + 0.0),
                        std::bit_cast<std::uint64_t>(at(p).y + 0.0)};
    };
    auto index_ring = [&](int start) {
        ring_size(start);
        int p = start;
        do {
            merged[key(p)].push_back(p);
            p = at(p).next;
        } while (p != start);
    };
    index_ring(outer);
    // Of the nodes at the target's place whose wedges hold the direction to the hole, the one
    // whose wedge lies within the others': where the ring meets itself, a wedge may span the
    // edges of other nodes there, and only the innermost sector is the ring's own.
    auto innermost = [&](int target, int hole) {
        const auto it = merged.find(key(target));
        if (it == merged.end()) return target;
        int best = target;
        bool inside = locally_inside(target, hole);
        for (const int m : it->second) {
            if (!meter_.spend(1)) return target;
            if (m == best || !locally_inside(m, hole)) continue;
            if (!inside || (in_wedge(best, at(m).next, true) && in_wedge(best, at(m).prev, true))) {
                best = m;
                inside = true;
            }
        }
        return best;
    };

    for (std::size_t k = 0; k < leftmost.size(); ++k) {
        const int hole = leftmost[k];
        const std::span<const int> pending(leftmost.data() + k + 1, leftmost.size() - k - 1);
        // A hole that shares a corner with the merged ring joins it there, when the hole's edges
        // at that corner lie within the ring's wedge.
        int target = NONE, from = NONE;
        int h = hole;
        do {
            if (!meter_.spend(1)) return false;
            if (auto it = merged.find(key(h)); it != merged.end()) {
                for (const int m : it->second) {
                    if (!meter_.spend(1)) return false;
                    if (in_wedge(m, at(h).next, true) && in_wedge(m, at(h).prev, true)) {
                        target = m;
                        from = h;
                        break;
                    }
                }
            }
            h = at(h).next;
        } while (target == NONE && h != hole);
        if (target == NONE) {
            from = hole;
            bool touching = false;
            std::tie(target, touching) = find_bridge(hole, outer);
            if (target != NONE && !touching) target = innermost(target, hole);
            if (target == NONE || (!touching && !bridge_valid(hole, target, outer, pending))) {
                // The quick choice is blocked: take the nearest outer node that sees the hole.
                std::vector<std::pair<double, int>> by_distance;
                ring_size(outer);
                if (meter_.failed()) return false;
                int p = outer;
                do {
                    const double dx = at(p).x - at(hole).x, dy = at(p).y - at(hole).y;
                    by_distance.emplace_back(dx * dx + dy * dy, p);
                    p = at(p).next;
                } while (p != outer);
                std::sort(by_distance.begin(), by_distance.end());
                target = NONE;
                for (const auto& [d, q] : by_distance) {
                    if (meter_.failed()) return false;
                    if (bridge_valid(hole, q, outer, pending)) {
                        target = q;
                        break;
                    }
                }
                if (target == NONE) {
                    refusal_ = HOLE_TEXT;
                    return false;
                }
            }
        }
        index_ring(from); // still the hole's own ring
        const int first_new = static_cast<int>(nodes_.size());
        split_ring(target, from);
        index_join(target, first_new, first_new + 1);
        for (int c = first_new; c < static_cast<int>(nodes_.size()); ++c)
            merged[key(c)].push_back(c);
        outer = target;
    }
    edges_indexed_ = false;
    edges_ = {};
    edge_of_ = {};
    edge_tree_ = {};
    bridges_ = {};
    return !meter_.failed();
}

bool Clipper::inside_by_parity(int start, double x, double y) const {
    bool inside = false;
    ring_size(start);
    int p = start;
    do {
        const Node &a = at(p), &b = at(a.next);
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
        p = a.next;
    } while (p != start);
    return inside;
}

// Cuts the ring along a diagonal that touches nothing else and lies inside at both ends. Every
// candidate pair and every edge tested against it is booked, so a ring without a usable diagonal
// ends in the budget failure instead of a search over all pairs and edges.
bool Clipper::split(int start, std::vector<int>& pending) {
    int a = start;
    do {
        for (int b = at(at(a).next).next; b != at(a).prev; b = at(b).next) {
            if (!meter_.spend(1)) return false;
            if (same_place(a, b) || at(a).index == at(b).index) continue;
            if (!locally_inside(a, b) || !locally_inside(b, a)) continue;
            bool clear = true;
            int p = a;
            do {
                const int q = at(p).next;
                if (p != a && q != a && p != b && q != b && segments_conflict(a, b, p, q)) {
                    clear = false;
                    break;
                }
                if (!meter_.spend(1)) return false;
                p = q;
            } while (p != a);
            if (!clear) continue;
            const double mx = (at(a).x + at(b).x) * 0.5, my = (at(a).y + at(b).y) * 0.5;
            if (!inside_by_parity(a, mx, my) || meter_.failed()) continue;
            const int other = split_ring(a, b);
            if (indexed_) {
                // The places shared by the two rings hold nodes of both: tell them apart.
                const std::uint32_t ring = rings_++;
                int p = other;
                do {
                    at(p).ring = ring;
                    p = at(p).next;
                } while (p != other && meter_.spend(1));
            }
            pending.push_back(filter_all(a, false));
            pending.push_back(filter_all(other, false));
            return true;
        }
        a = at(a).next;
    } while (a != start);
    return false;
}

// Gives every node that rests inside another edge a copy in that edge, so that each contact of
// the ring with itself is a shared corner that the ear test can see.
bool Clipper::split_touching_edges(std::span<const int> rings) {
    std::vector<std::pair<int, int>> touches; // (edge start, node resting inside the edge)
    sweep_edges(rings, &touches);
    if (meter_.failed()) return false;
    if (touches.empty()) return true;
    if (!meter_.spend(touches.size())) return false;
    // Per edge, the resting nodes in order of their distance from the edge's start.
    auto distance = [&](const std::pair<int, int>& t) {
        const Node &a = at(t.first), &n = at(t.second);
        return std::abs(n.x - a.x) + std::abs(n.y - a.y);
    };
    std::sort(touches.begin(), touches.end(), [&](const auto& l, const auto& r) {
        if (l.first != r.first) return l.first < r.first;
        return distance(l) < distance(r);
    });
    for (std::size_t i = 0; i < touches.size();) {
        const int e0 = touches[i].first, e1 = at(e0).next;
        int last = e0;
        for (; i < touches.size() && touches[i].first == e0; ++i) {
            const int c = copy_of(touches[i].second);
            at(c).prev = last;
            at(c).next = e1;
            at(last).next = c;
            at(e1).prev = c;
            last = c;
        }
    }
    return true;
}

bool Clipper::crosses_itself(int start) const {
    const int rings[1] = {start};
    return sweep_edges(rings, nullptr);
}

// What a comparison sort of n items costs in work units: n log n, so that the budget stops a
// sort before it runs instead of charging one unit per item after it.
std::uint64_t sort_cost(std::size_t n) {
    return static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(std::bit_width(n));
}

std::vector<std::uint32_t> Clipper::number_places(std::span<const int> rings,
                                                  std::size_t count) const {
    struct Position {
        double x, y;
        std::uint32_t seen; // the order in which the rings reached the position
    };
    std::vector<Position> positions;
    std::vector<std::uint32_t> place(nodes_.size(), 0);
    // Open addressing over the positions seen, at most half full; -0 and 0 are one place, as
    // same_place has them.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * count, 16));
    constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> table(slots, EMPTY);
    const auto hash = [](double x, double y) {
        std::uint64_t h = std::bit_cast<std::uint64_t>(x + 0.0) * 0x9e3779b97f4a7c15ull;
        h ^= std::bit_cast<std::uint64_t>(y + 0.0) + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
        h ^= h >> 31;
        return h * 0xbf58476d1ce4e5b9ull;
    };
    if (!meter_.spend(count)) return place;
    for (const int start : rings) {
        int p = start;
        do {
            const Node& n = at(p);
            std::size_t slot = (hash(n.x, n.y) >> 20) & (slots - 1);
            while (table[slot] != EMPTY &&
                   !(positions[table[slot]].x == n.x && positions[table[slot]].y == n.y))
                slot = (slot + 1) & (slots - 1);
            if (table[slot] == EMPTY) {
                table[slot] = static_cast<std::uint32_t>(positions.size());
                positions.push_back({n.x, n.y, static_cast<std::uint32_t>(positions.size())});
            }
            place[static_cast<std::size_t>(p)] = table[slot];
            p = n.next;
        } while (p != start);
    }
    table = {};
    if (!meter_.spend(sort_cost(positions.size()))) return place;
    std::sort(positions.begin(), positions.end(), [](const Position& a, const Position& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    std::vector<std::uint32_t> rank(positions.size());
    for (std::uint32_t k = 0; k < positions.size(); ++k) rank[positions[k].seen] = k;
    positions = {};
    for (const int start : rings) {
        int p = start;
        do {
            auto& slot = place[static_cast<std::size_t>(p)];
            slot = rank[slot];
            p = at(p).next;
        } while (p != start);
    }
    return place;
}

// The edges of the rings are swept towards +x; the sweep keeps the edges that the sweep line
// meets in their order along it. Without `touches`, every contact of the rings with themselves
// must already be a shared corner, so edges are either repeats, share an end, cross, or are
// apart; the answer is whether two edges cross (only edges that become neighbours in the order
// are tested: the first crossing from the left is always between neighbours) or the rings run
// along an edge more often one way than the other by two or more (they then wind twice around
// the area beside it). With `touches`, the sweep instead collects every node that rests inside
// an edge, found among the edges at the node's place in the order, once per copy of the edge.
// Either way n edges cost n log n.
bool Clipper::sweep_edges(std::span<const int> rings,
                          std::vector<std::pair<int, int>>* touches) const {
    struct Segment {
        std::uint64_t key; // the places of lo and hi, in (x, y) order
        int lo, hi;        // lo before hi in (x, y) order
        int from;          // the ring node the edge starts at
        bool forward;
    };
    auto before = [&](int p, int q) {
        return at(p).x < at(q).x || (at(p).x == at(q).x && at(p).y < at(q).y);
    };
    std::size_t count = 0;
    for (const int start : rings) count += ring_size(start);
    // Every node's place, numbered in (x, y) order, so that the sorts below compare integers
    // instead of both ends of two edges; a ring that lists a few positions over and over sorts
    // those few.
    const std::vector<std::uint32_t> place_of = number_places(rings, count);
    if (meter_.failed()) return false;
    std::vector<Segment> segments;
    segments.reserve(count);
    for (const int start : rings) {
        int p = start;
        do {
            const int q = at(p).next;
            const std::uint64_t pp = place_of[static_cast<std::size_t>(p)];
            const std::uint64_t pq = place_of[static_cast<std::size_t>(q)];
            if (pp != pq)
                segments.push_back(pp < pq ? Segment{pp << 32 | pq, p, q, p, true}
                                           : Segment{pq << 32 | pp, q, p, p, false});
            p = q;
        } while (p != start);
    }
    auto same_segment = [&](const Segment& l, const Segment& r) { return l.key == r.key; };
    if (!meter_.spend(sort_cost(segments.size()))) return false;
    std::sort(segments.begin(), segments.end(),
              [](const Segment& l, const Segment& r) { return l.key < r.key; });
    // One entry per distinct edge: the run of its copies in `segments`. Crossing an edge changes
    // the winding number by the copies run one way less those run the other way, and a
    // polygon's winding number is 0 or 1 everywhere.
    struct Run {
        std::uint32_t first, last;
    };
    std::vector<Run> runs;
    runs.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size();) {
        std::size_t j = i;
        std::ptrdiff_t turns = 0;
        for (; j < segments.size() && same_segment(segments[i], segments[j]); ++j)
            turns += segments[j].forward ? 1 : -1;
        if (!touches && (turns > 1 || turns < -1)) {
            refusal_ = REPEATED_TEXT;
            return true;
        }
        runs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        i = j;
    }
    auto segment = [&](int run) -> const Segment& {
        return segments[runs[static_cast<std::size_t>(run)].first];
    };

    struct Event {
        std::uint64_t key; // the place, then 0 for an end and 1 for a start
        int run;
        bool starts;
    };
    std::vector<Event> events;
    events.reserve(2 * runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Segment& s = segments[runs[i].first];
        events.push_back({s.key >> 32 << 1 | 1, static_cast<int>(i), true});
        events.push_back({(s.key & 0xffffffffu) << 1, static_cast<int>(i), false});
    }
    auto where = [&](const Event& e) {
        const Segment& s = segment(e.run);
        return e.starts ? s.lo : s.hi;
    };
    // Edges that end at a place leave before those that start there.
    if (!meter_.spend(sort_cost(events.size()))) return false;
    std::sort(events.begin(), events.end(),
              [](const Event& l, const Event& r) { return l.key < r.key; });

    // +1 when edge l lies above edge r where both meet the sweep line: judged at the end of the
    // two that the sweep met last, or at the other end when they start together.
    auto above = [&](int li, int ri) {
        const Segment &l = segment(li), &r = segment(ri);
        if (!before(l.lo, r.lo)) {
            const int o = orient(r.lo, r.hi, l.lo);
            return o != 0 ? o : orient(r.lo, r.hi, l.hi);
        }
        const int o = orient(l.lo, l.hi, r.lo);
        return -(o != 0 ? o : orient(l.lo, l.hi, r.hi));
    };
    // Keys are runs; a negative key -(p + 1) stands for the place of node p, which sorts with
    // the edges passing through it.
    auto below = [&](int l, int r) {
        if (l == r) return false;
        if (l < 0) {
            const Segment& s = segment(r);
            return orient(s.lo, s.hi, -l - 1) < 0;
        }
        if (r < 0) {
            const Segment& s = segment(l);
            return orient(s.lo, s.hi, -r - 1) > 0;
        }
        const int side = above(l, r);
        return side != 0 ? side < 0 : l < r;
    };
    auto cross = [&](int li, int ri) {
        if (touches) return false;
        const Segment &l = segment(li), &r = segment(ri);
        return orient(l.lo, l.hi, r.lo) * orient(l.lo, l.hi, r.hi) < 0 &&
               orient(r.lo, r.hi, l.lo) * orient(r.lo, r.hi, l.hi) < 0;
    };
    using Status = std::pmr::set<int, decltype(below)>;
    // Node storage for every insertion up front, so the sweep allocates nothing per edge.
    std::pmr::monotonic_buffer_resource arena(runs.size() * 64 + 64);
    Status status(below, &arena);
    std::vector<Status::iterator> position(runs.size());
    int place = NONE;
    for (const Event& e : events) {
        const std::uint64_t depth = static_cast<std::uint64_t>(std::bit_width(status.size()));
        if (!meter_.spend(1 + depth)) return false;
        if (touches && (place == NONE || !same_place(place, where(e)))) {
            // The first event at a place: the edges through it before any leaves or joins.
            place = where(e);
            const auto [from, to] = status.equal_range(-place - 1);
            for (auto it = from; it != to; ++it) {
                // Past a crossing the order may be wrong, and the range with it: each edge in it
                // is checked. The first crossing from the left is found all the same.
                const Segment& s = segment(*it);
                if (same_place(s.lo, place) || same_place(s.hi, place) ||
                    orient(s.lo, s.hi, place) != 0 || !before(s.lo, place) || !before(place, s.hi))
                    continue;
                const Run run = runs[static_cast<std::size_t>(*it)];
                if (!meter_.spend(run.last - run.first)) return false;
                for (std::uint32_t k = run.first; k < run.last; ++k)
                    touches->emplace_back(segments[k].from, place);
            }
        }
        const auto i = static_cast<std::size_t>(e.run);
        if (e.starts) {
            const auto it = status.insert(e.run).first;
            position[i] = it;
            if (it != status.begin() && cross(*std::prev(it), e.run)) return true;
            if (const auto next = std::next(it); next != status.end() && cross(e.run, *next))
                return true;
        } else {
            const auto it = position[i];
            const auto next = std::next(it);
            if (it != status.begin() && next != status.end() && cross(*std::prev(it), *next))
                return true;
            status.erase(it);
        }
    }
    return false;
}

// Ears whose test would look at more boxes and nodes than this wait while cheaper ears remain: a
// long ear clipped early leaves a long diagonal that every later ear beside it sees again.
constexpr std::uint64_t CHEAP_EAR_LIMIT = 256;

bool Clipper::clip(int ear, std::vector<int>& pending) {
    int stop = ear;
    bool filtered = false;
    // Once a round found only costly ears, every ear test runs to its end.
    bool thorough = !indexed_;
    bool deferred = false; // this round cut a costly ear test short
    while (!single_or_pair(ear)) {
        if (meter_.failed()) return false;
        const int prev = at(ear).prev, next = at(ear).next;
        const EarVerdict verdict =
            is_ear(ear, thorough ? std::numeric_limits<std::uint64_t>::max() : CHEAP_EAR_LIMIT);
        if (verdict == EarVerdict::Ear) {
            triangles_.push_back(at(prev).index);
            triangles_.push_back(at(ear).index);
            triangles_.push_back(at(next).index);
            remove(ear);
            // Going on past the neighbour keeps the triangles from fanning out of one corner,
            // whose growing triangles would make every later ear test see the whole ring.
            ear = clean_around(next);
            ear = stop = at(ear).next;
            filtered = false;
            deferred = false;
            continue;
        }
        deferred = deferred || verdict == EarVerdict::Costly;
        if (straight_alone(ear)) {
            // Left in, a long run of straight nodes costs a walk past all of them for every
            // ear clipped beside it.
            remove(ear);
            ear = stop = next;
            continue;
        }
        ear = next;
        if (ear != stop) continue;
        // A whole round without an ear: leave out straight nodes, then wait no longer for
        // cheap ears, then cut the ring in two.
        if (!filtered) {
            deferred = false;
            ear = stop = filter_all(ear, true);
            filtered = true;
            continue;
        }
        if (deferred) {
            thorough = true;
            deferred = false;
            continue;
        }
        return split(ear, pending);
    }
    return true;
}

std::optional<std::vector<std::size_t>>
Clipper::clip_rings(std::span<const std::size_t> hole_starts) {
    const std::size_t n = coords_.size() / 2;
    const std::size_t outer_end = hole_starts.empty() ? n : std::min(hole_starts.front(), n);
    int outer = build_ring(0, outer_end, true);
    if (outer == NONE || single_or_pair(outer)) return std::vector<std::size_t>{};
    outer = filter_all(outer, false);
    if (single_or_pair(outer)) return std::vector<std::size_t>{};
    if (!hole_starts.empty() && !eliminate_holes(outer, hole_starts)) return std::nullopt;
    outer = filter_all(outer, false);
    if (single_or_pair(outer)) return std::vector<std::size_t>{};
    const int rings[1] = {outer};
    if (!split_touching_edges(rings) || crosses_itself(outer) || meter_.failed())
        return std::nullopt;
    if (n > PLACE_INDEX_THRESHOLD) build_place_index(outer);
    // Only a ring that passed the sweeps is clipped: the list is not allocated for one refused.
    triangles_.reserve(3 * n);
    std::vector<int> pending{outer};
    while (!pending.empty()) {
        const int ring = pending.back();
        pending.pop_back();
        if (!clip(ring, pending)) return std::nullopt;
    }
    return std::move(triangles_);
}

std::expected<std::vector<std::size_t>, std::string>
Clipper::run(std::span<const std::size_t> hole_starts) {
    const std::size_t n = coords_.size() / 2;
    const std::size_t node_slots = n + 4 * hole_starts.size() + 8;
    // The node block and the triangle list stay live for the whole call, and one of the indexes
    // with its sort keys at a time: a place or an edge entry per node, and at most four boxes
    // per leaf.
    const std::uint64_t per_node =
        sizeof(Node) + sizeof(Place) + 2 * sizeof(std::uint64_t) +
        (4 * sizeof(BoxTree::Box) + BoxTree::PER_LEAF - 1) / BoxTree::PER_LEAF;
    const std::uint64_t live =
        per_node * static_cast<std::uint64_t>(node_slots) + 3 * sizeof(std::size_t) * n;
    auto reservation =
        resource::charge(resource::Demand{n - resource::draw_advance(n), 0, 0, 0, live});
    if (!reservation) return std::unexpected(reservation.error().message());
    nodes_.reserve(node_slots);
    auto triangles = clip_rings(hole_starts);
    meter_.flush();
    if (meter_.failed()) return std::unexpected(meter_.failure_text(refusal_));
    if (!triangles) return std::unexpected(std::string(refusal_));
    return std::move(*triangles);
}

} // namespace

std::uint64_t work_budget(std::size_t vertices) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const auto v = static_cast<std::uint64_t>(vertices);
    if (v > (MAX - WORK_ALLOWANCE) / WORK_PER_VERTEX) return MAX;
    return v * WORK_PER_VERTEX + WORK_ALLOWANCE;
}

std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
            std::uint64_t budget) {
    return Clipper(coordinates, budget).run(hole_starts);
}

std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts) {
    return triangulate(coordinates, hole_starts, work_budget(coordinates.size() / 2));
}

} // namespace tessik::geometry::triangulation::ear_clip
