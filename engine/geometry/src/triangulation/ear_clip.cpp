#include "tessik/geometry/triangulation/ear_clip.hpp"

#include "triangulation/exact_orient.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>

namespace tessik::geometry::triangulation::ear_clip {

namespace {

using detail::orient2d;

constexpr int NONE = -1;
// Rings larger than this are indexed along a Morton curve so that an ear test visits only the
// vertices near its triangle.
constexpr std::size_t Z_INDEX_THRESHOLD = 80;
// Ceiling on the segment tests of one search for a splitting diagonal; the search only runs on
// rings where no ear was found.
constexpr std::uint64_t SPLIT_WORK_LIMIT = std::uint64_t{1} << 26;

struct Node {
    double x, y;
    std::size_t index; // the caller's vertex
    int prev = NONE, next = NONE;
    int prev_z = NONE, next_z = NONE;
    std::uint32_t z = 0;
};

class Clipper {
public:
    explicit Clipper(std::span<const double> coordinates) : coords_(coordinates) {}

    std::optional<std::vector<std::size_t>> run(std::span<const std::size_t> hole_starts);

private:
    std::span<const double> coords_;
    std::vector<Node> nodes_;
    std::vector<std::size_t> triangles_;
    bool z_indexed_ = false;
    double min_x_ = 0.0, min_y_ = 0.0, inv_size_ = 0.0;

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
        while (q != p && same_place(q, p)) q = at(q).prev;
        return q;
    }
    int distinct_next(int p) const {
        int q = at(p).next;
        while (q != p && same_place(q, p)) q = at(q).next;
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
    void split_touching_edges(std::span<const int> rings);
    bool has_crossing(int start) const;
    int clean_around(int p);

    bool in_wedge(int a, int b, bool closed) const;
    bool locally_inside(int a, int b) const { return in_wedge(a, b, false); }
    bool segments_conflict(int s0, int s1, int e0, int e1) const;
    bool blocks_ear(int a, int b, int c, int p) const;
    bool is_ear(int ear) const;
    bool inside_once(int a, int b, int c) const;

    std::uint32_t z_order(double x, double y) const;
    void build_z_index(int start);

    bool eliminate_holes(int& outer, std::span<const std::size_t> hole_starts);
    // The bridge target, and whether the hole touches the outer ring there.
    std::pair<int, bool> find_bridge(int hole, int outer) const;
    bool bridge_valid(int hole, int target, int outer, std::span<const int> other_holes) const;

    bool clip(int ear, std::vector<int>& pending);
    bool split(int start, std::vector<int>& pending);
    bool inside_by_parity(int start, double x, double y) const;
};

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
    if (n.prev_z != NONE) at(n.prev_z).next_z = n.next_z;
    if (n.next_z != NONE) at(n.next_z).prev_z = n.prev_z;
    n.prev_z = n.next_z = NONE;
}

int Clipper::copy_of(int p) {
    const int id = static_cast<int>(nodes_.size());
    Node n = at(p);
    n.prev = n.next = NONE;
    n.prev_z = n.next_z = NONE;
    nodes_.push_back(n);
    if (z_indexed_) {
        // Same z as the original: it goes right after it in the curve order.
        at(id).prev_z = p;
        at(id).next_z = at(p).next_z;
        if (at(p).next_z != NONE) at(at(p).next_z).prev_z = id;
        at(p).next_z = id;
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

// Removes the degenerate nodes that a clipped ear can leave at and beside p.
int Clipper::clean_around(int p) {
    bool changed = true;
    while (changed && !single_or_pair(p)) {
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

bool Clipper::is_ear(int ear) const {
    const int a = at(ear).prev, b = ear, c = at(ear).next;
    if (orient(a, b, c) <= 0) return false;
    // Another node on a corner means the ring meets itself there; the edges at such a corner
    // may run along the triangle's sides with the ring doubled back over them, which no local
    // test sees, so the triangle's winding number settles it.
    bool shared_corner = false;
    const Node &na = at(a), &nb = at(b), &nc = at(c);
    const double min_x = std::min({na.x, nb.x, nc.x}), max_x = std::max({na.x, nb.x, nc.x});
    const double min_y = std::min({na.y, nb.y, nc.y}), max_y = std::max({na.y, nb.y, nc.y});
    auto blocks = [&](int p) {
        const Node& n = at(p);
        if (n.x < min_x || n.x > max_x || n.y < min_y || n.y > max_y) return false;
        if (same_place(p, a) || same_place(p, b) || same_place(p, c)) shared_corner = true;
        return blocks_ear(a, b, c, p);
    };
    if (!z_indexed_) {
        for (int p = at(c).next; p != a; p = at(p).next)
            if (blocks(p)) return false;
    } else {
        const std::uint32_t min_z = z_order(min_x, min_y), max_z = z_order(max_x, max_y);
        for (int p = at(ear).prev_z; p != NONE && at(p).z >= min_z; p = at(p).prev_z)
            if (p != a && p != c && blocks(p)) return false;
        for (int p = at(ear).next_z; p != NONE && at(p).z <= max_z; p = at(p).next_z)
            if (p != a && p != c && blocks(p)) return false;
    }
    return !shared_corner || inside_once(a, b, c);
}

// Whether the ring winds exactly once around the inside of triangle (a, b, c), judged at its
// centroid; a centroid that rounds out of a sliver triangle gives no verdict, and the ear waits.
bool Clipper::inside_once(int a, int b, int c) const {
    const Node &na = at(a), &nb = at(b), &nc = at(c);
    const double x = (na.x + nb.x + nc.x) / 3.0, y = (na.y + nb.y + nc.y) / 3.0;
    if (orient2d(na.x, na.y, nb.x, nb.y, x, y) <= 0 ||
        orient2d(nb.x, nb.y, nc.x, nc.y, x, y) <= 0 || orient2d(nc.x, nc.y, na.x, na.y, x, y) <= 0)
        return false;
    int winding = 0;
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

std::uint32_t Clipper::z_order(double x, double y) const {
    auto cell = [](double v) -> std::uint32_t {
        if (!(v > 0.0)) return 0;
        if (v >= 32767.0) return 32767;
        return static_cast<std::uint32_t>(v);
    };
    auto spread = [](std::uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    return spread(cell((x - min_x_) * inv_size_)) | (spread(cell((y - min_y_) * inv_size_)) << 1);
}

void Clipper::build_z_index(int start) {
    std::vector<int> ring;
    double max_x = at(start).x, max_y = at(start).y;
    min_x_ = max_x;
    min_y_ = max_y;
    int p = start;
    do {
        ring.push_back(p);
        min_x_ = std::min(min_x_, at(p).x);
        min_y_ = std::min(min_y_, at(p).y);
        max_x = std::max(max_x, at(p).x);
        max_y = std::max(max_y, at(p).y);
        p = at(p).next;
    } while (p != start);
    const double size = std::max(max_x - min_x_, max_y - min_y_);
    inv_size_ = size > 0.0 && std::isfinite(size) ? 32767.0 / size : 0.0;
    for (const int q : ring) at(q).z = z_order(at(q).x, at(q).y);
    std::sort(ring.begin(), ring.end(), [&](int l, int r) { return at(l).z < at(r).z; });
    for (std::size_t i = 0; i < ring.size(); ++i) {
        at(ring[i]).prev_z = i == 0 ? NONE : ring[i - 1];
        at(ring[i]).next_z = i + 1 == ring.size() ? NONE : ring[i + 1];
    }
    z_indexed_ = true;
}

// The outer node that the hole's leftmost node is joined to: the nearest edge met by a ray
// towards -x, then the reflex node inside the ray's triangle with the smallest angle to the ray.
std::pair<int, bool> Clipper::find_bridge(int hole, int outer) const {
    const double hx = at(hole).x, hy = at(hole).y;
    double qx = -std::numeric_limits<double>::infinity();
    int m = NONE;
    int p = outer;
    do {
        const Node &a = at(p), &b = at(a.next);
        if (a.x == hx && a.y == hy) return {p, true}; // the hole touches a vertex
        if (hy <= a.y && hy >= b.y && b.y != a.y) {
            const double x = a.x + (hy - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x <= hx && x > qx) {
                qx = x;
                m = a.x < b.x ? p : a.next;
                if (x == hx) return {m, true}; // the hole touches this edge
            }
        }
        p = at(p).next;
    } while (p != outer);
    if (m == NONE) return {NONE, false};

    const int stop = m;
    const double mx = at(m).x, my = at(m).y;
    double best_tan = std::numeric_limits<double>::infinity();
    const double t0x = hy < my ? hx : qx, t2x = hy < my ? qx : hx;
    p = m;
    do {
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
        p = at(p).next;
    } while (p != stop);
    return {m, false};
}

bool Clipper::bridge_valid(int hole, int target, int outer,
                           std::span<const int> other_holes) const {
    if (same_place(hole, target)) return true;
    if (!locally_inside(target, hole) || !locally_inside(hole, target)) return false;
    auto ring_clear = [&](int start, int skip) {
        int p = start;
        do {
            const int q = at(p).next;
            if (p != skip && q != skip && segments_conflict(hole, target, p, q)) return false;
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
        split_touching_edges(rings);
    }
    for (int& ring : leftmost) {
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
        int p = start;
        do {
            merged[key(p)].push_back(p);
            p = at(p).next;
        } while (p != start);
    };
    index_ring(outer);

    for (std::size_t k = 0; k < leftmost.size(); ++k) {
        const int hole = leftmost[k];
        const std::span<const int> pending(leftmost.data() + k + 1, leftmost.size() - k - 1);
        // A hole that shares a corner with the merged ring joins it there, when the hole's edges
        // at that corner lie within the ring's wedge.
        int target = NONE, from = NONE;
        int h = hole;
        do {
            if (auto it = merged.find(key(h)); it != merged.end()) {
                for (const int m : it->second) {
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
            if (target == NONE || (!touching && !bridge_valid(hole, target, outer, pending))) {
                // The quick choice is blocked: take the nearest outer node that sees the hole.
                std::vector<std::pair<double, int>> by_distance;
                int p = outer;
                do {
                    const double dx = at(p).x - at(hole).x, dy = at(p).y - at(hole).y;
                    by_distance.emplace_back(dx * dx + dy * dy, p);
                    p = at(p).next;
                } while (p != outer);
                std::sort(by_distance.begin(), by_distance.end());
                target = NONE;
                for (const auto& [d, q] : by_distance) {
                    if (bridge_valid(hole, q, outer, pending)) {
                        target = q;
                        break;
                    }
                }
                if (target == NONE) return false;
            }
        }
        index_ring(from); // still the hole's own ring
        const int first_new = static_cast<int>(nodes_.size());
        split_ring(target, from);
        for (int c = first_new; c < static_cast<int>(nodes_.size()); ++c)
            merged[key(c)].push_back(c);
        outer = target;
    }
    return true;
}

bool Clipper::inside_by_parity(int start, double x, double y) const {
    bool inside = false;
    int p = start;
    do {
        const Node &a = at(p), &b = at(a.next);
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
        p = a.next;
    } while (p != start);
    return inside;
}

// Cuts the ring along a diagonal that touches nothing else and lies inside at both ends.
bool Clipper::split(int start, std::vector<int>& pending) {
    std::uint64_t work = 0;
    int a = start;
    do {
        for (int b = at(at(a).next).next; b != at(a).prev; b = at(b).next) {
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
                if (++work > SPLIT_WORK_LIMIT) return false;
                p = q;
            } while (p != a);
            if (!clear) continue;
            const double mx = (at(a).x + at(b).x) * 0.5, my = (at(a).y + at(b).y) * 0.5;
            if (!inside_by_parity(a, mx, my)) continue;
            const int other = split_ring(a, b);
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
void Clipper::split_touching_edges(std::span<const int> rings) {
    std::size_t count = 0;
    for (const int start : rings) {
        int p = start;
        do {
            ++count;
            p = at(p).next;
        } while (p != start);
    }
    // The ring-order list and its two sorted copies share one block.
    std::vector<int> storage(3 * count);
    const std::span<int> edges(storage.data(), count); // edge i runs from edges[i] to its next
    const std::span<int> by_x(storage.data() + count, count);
    const std::span<int> by_y(storage.data() + 2 * count, count);
    std::size_t filled = 0;
    for (const int start : rings) {
        int p = start;
        do {
            edges[filled++] = p;
            p = at(p).next;
        } while (p != start);
    }
    std::copy(edges.begin(), edges.end(), by_x.begin());
    std::copy(edges.begin(), edges.end(), by_y.begin());
    std::sort(by_x.begin(), by_x.end(), [&](int l, int r) { return at(l).x < at(r).x; });
    std::sort(by_y.begin(), by_y.end(), [&](int l, int r) { return at(l).y < at(r).y; });
    std::vector<std::pair<double, int>> hits;
    for (const int e0 : edges) {
        const int e1 = at(e0).next;
        const Node &a = at(e0), &b = at(e1);
        const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // Scan the nodes along the axis in which the edge is shorter.
        const bool along_x = x1 - x0 <= y1 - y0;
        const std::span<const int> sorted = along_x ? by_x : by_y;
        const double lo = along_x ? x0 : y0, hi = along_x ? x1 : y1;
        auto it = std::lower_bound(sorted.begin(), sorted.end(), lo, [&](int n, double v) {
            return (along_x ? at(n).x : at(n).y) < v;
        });
        hits.clear();
        for (; it != sorted.end() && (along_x ? at(*it).x : at(*it).y) <= hi; ++it) {
            const int r = *it;
            const Node& n = at(r);
            if (n.x < x0 || n.x > x1 || n.y < y0 || n.y > y1 || same_place(r, e0) ||
                same_place(r, e1))
                continue;
            if (orient(e0, e1, r) != 0) continue;
            hits.emplace_back(std::abs(n.x - a.x) + std::abs(n.y - a.y), r);
        }
        if (hits.empty()) continue;
        std::sort(hits.begin(), hits.end());
        int last = e0;
        for (const auto& [d, r] : hits) {
            if (same_place(last, r)) continue;
            const int c = copy_of(r);
            at(c).prev = last;
            at(c).next = e1;
            at(last).next = c;
            at(e1).prev = c;
            last = c;
        }
    }
}

// Whether two edges of the ring cross properly; clipping such a ring could only overlap.
bool Clipper::has_crossing(int start) const {
    struct Edge {
        int from;
        double x0, x1, y0, y1;
    };
    std::vector<Edge> edges;
    // The ring has at most as many edges as there are nodes.
    edges.reserve(nodes_.size());
    int p = start;
    do {
        const Node &a = at(p), &b = at(a.next);
        edges.push_back(
            {p, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
        p = a.next;
    } while (p != start);
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.x0 < r.x0; });
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        const int e0 = e.from, e1 = at(e.from).next;
        for (std::size_t j = i + 1; j < edges.size() && edges[j].x0 <= e.x1; ++j) {
            const Edge& f = edges[j];
            if (f.y0 > e.y1 || e.y0 > f.y1) continue;
            const int f0 = f.from, f1 = at(f.from).next;
            if (orient(e0, e1, f0) * orient(e0, e1, f1) < 0 &&
                orient(f0, f1, e0) * orient(f0, f1, e1) < 0)
                return true;
        }
    }
    return false;
}

bool Clipper::clip(int ear, std::vector<int>& pending) {
    int stop = ear;
    bool filtered = false;
    while (!single_or_pair(ear)) {
        const int prev = at(ear).prev, next = at(ear).next;
        if (is_ear(ear)) {
            triangles_.push_back(at(prev).index);
            triangles_.push_back(at(ear).index);
            triangles_.push_back(at(next).index);
            remove(ear);
            // Going on past the neighbour keeps the triangles from fanning out of one corner,
            // whose growing triangles would make every later ear test see the whole ring.
            ear = clean_around(next);
            ear = stop = at(ear).next;
            filtered = false;
            continue;
        }
        ear = next;
        if (ear != stop) continue;
        if (!filtered) {
            ear = stop = filter_all(ear, true);
            filtered = true;
            continue;
        }
        return split(ear, pending);
    }
    return true;
}

std::optional<std::vector<std::size_t>> Clipper::run(std::span<const std::size_t> hole_starts) {
    const std::size_t n = coords_.size() / 2;
    const std::size_t outer_end = hole_starts.empty() ? n : std::min(hole_starts.front(), n);
    nodes_.reserve(n + 4 * hole_starts.size() + 8);
    int outer = build_ring(0, outer_end, true);
    if (outer == NONE || single_or_pair(outer)) return std::vector<std::size_t>{};
    outer = filter_all(outer, false);
    if (single_or_pair(outer)) return std::vector<std::size_t>{};
    if (!hole_starts.empty() && !eliminate_holes(outer, hole_starts)) return std::nullopt;
    outer = filter_all(outer, false);
    if (single_or_pair(outer)) return std::vector<std::size_t>{};
    const int rings[1] = {outer};
    split_touching_edges(rings);
    if (has_crossing(outer)) return std::nullopt;
    if (n > Z_INDEX_THRESHOLD) build_z_index(outer);
    triangles_.reserve(3 * n);
    std::vector<int> pending{outer};
    while (!pending.empty()) {
        const int ring = pending.back();
        pending.pop_back();
        if (!clip(ring, pending)) return std::nullopt;
    }
    return std::move(triangles_);
}

} // namespace

std::optional<std::vector<std::size_t>> triangulate(std::span<const double> coordinates,
                                                    std::span<const std::size_t> hole_starts) {
    return Clipper(coordinates).run(hole_starts);
}

} // namespace tessik::geometry::triangulation::ear_clip
