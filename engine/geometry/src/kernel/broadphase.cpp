#include "kernel/broadphase.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tessik::geometry::kernel::broadphase {

namespace {

// IEEE total order as an unsigned key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::uint64_t total_order_key(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

Aabb merged(const Aabb& a, const Aabb& b) {
    Aabb r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = std::fmin(a.min[k], b.min[k]);
        r.max[k] = std::fmax(a.max[k], b.max[k]);
    }
    return r;
}

// The slack of the point and ray queries of a hierarchy whose root box is given.
double eps_of(const Point3& min, const Point3& max) {
    const double dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
    return std::fmax(1e-9 * std::sqrt(dx * dx + dy * dy + dz * dz), 1e-12);
}

std::vector<BuildEntry> triangle_entries(std::span<const Tri> triangles) {
    std::vector<BuildEntry> entries;
    entries.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i)
        entries.push_back({static_cast<std::uint32_t>(i), tri_aabb(triangles[i])});
    return entries;
}

Bvh from_entries(std::vector<BuildEntry> entries) {
    Bvh bvh;
    if (entries.empty()) return bvh;
    bvh.nodes.reserve(2 * entries.size() - 1);
    bvh.root = build_node(bvh.nodes, entries);
    bvh.eps = eps_of(bvh.nodes[bvh.root].min, bvh.nodes[bvh.root].max);
    return bvh;
}

const Node& node_at(const std::vector<Node>& nodes, std::uint32_t i) {
    if (i >= nodes.size()) {
        std::fprintf(stderr, "broadphase: node index %u out of bounds (%zu nodes)\n", i,
                     nodes.size());
        std::abort();
    }
    return nodes[i];
}

// The right children a descent has still to visit, on a small stack of the call's own: a
// balanced hierarchy of any size that fits in memory needs far fewer than it holds, and a deeper
// one spills into a vector.
class Pending {
public:
    void push(std::uint32_t node) {
        if (top_ < HELD) {
            held_[top_++] = node;
        } else {
            spilled_.push_back(node);
        }
    }
    // The last node pushed and not yet taken, if any.
    bool pop(std::uint32_t& node) {
        if (!spilled_.empty()) {
            node = spilled_.back();
            spilled_.pop_back();
        } else if (top_ != 0) {
            node = held_[--top_];
        } else {
            return false;
        }
        return true;
    }

private:
    static constexpr std::size_t HELD = 96;
    std::uint32_t held_[HELD];
    std::size_t top_ = 0;
    std::vector<std::uint32_t> spilled_;
};

// Depth-first, left child before right, as a recursion would visit them: callers rely on the
// leaf order.
template <class Test>
void descend_with(const std::vector<Node>& nodes, std::uint32_t node, const Test& test,
                  std::vector<std::uint32_t>& out) {
    Pending pending;
    for (;;) {
        const Node& n = node_at(nodes, node);
        if (test(n)) {
            if (n.item == NONE) {
                pending.push(n.right);
                node = n.left;
                continue;
            }
            out.push_back(n.item);
        }
        if (!pending.pop(node)) return;
    }
}

// The tests of a node's box in the three descents.
bool boxes_meet(const Aabb& q, const Point3& min, const Point3& max) {
    for (int k = 0; k < 3; ++k)
        if (!(q.max[k] >= min[k] && q.min[k] <= max[k])) return false;
    return true;
}

bool holds_widened(const Point3& min, const Point3& max, const Point3& p, double g) {
    for (int k = 0; k < 3; ++k)
        if (!(min[k] - g <= p[k] && p[k] <= max[k] + g)) return false;
    return true;
}

// `seg_hits_aabb` with what depends on the segment alone worked out once: a descent tests one
// segment against every box on its way.
struct Segment {
    Point3 p;
    Point3 d;
    std::array<bool, 3> flat;

    Segment(const Point3& from, const Point3& to) : p(from) {
        for (int k = 0; k < 3; ++k) {
            d[k] = to[k] - from[k];
            flat[k] = std::fabs(d[k]) <= 2.2250738585072014e-308;
        }
    }

    // The same operations as `seg_hits_aabb`, in the same order, so the same answer.
    bool meets(const Point3& min, const Point3& max, double eps) const {
        double tmin = 0.0, tmax = 1.0;
        for (int k = 0; k < 3; ++k) {
            const double lo = min[k] - eps, hi = max[k] + eps;
            if (flat[k]) {
                if (p[k] < lo || p[k] > hi) return false;
                continue;
            }
            const double t0 = (lo - p[k]) / d[k], t1 = (hi - p[k]) / d[k];
            tmin = std::fmax(tmin, std::fmin(t0, t1));
            tmax = std::fmin(tmax, std::fmax(t0, t1));
            if (tmin > tmax) return false;
        }
        return true;
    }
};

} // namespace

Aabb tri_aabb(const Tri& t) {
    Aabb box{t[0], t[0]};
    for (int i = 1; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            box.min[k] = std::fmin(box.min[k], t[i][k]);
            box.max[k] = std::fmax(box.max[k], t[i][k]);
        }
    return box;
}

namespace {

// A centroid's place along the split axis; the position keeps equal centroids in the order
// they stand in, as a stable sort would.
struct SplitKey {
    std::uint64_t key;
    std::uint32_t pos;
    bool operator<(const SplitKey& o) const { return key != o.key ? key < o.key : pos < o.pos; }
};

struct BuildScratch {
    std::vector<SplitKey> keys;
    std::vector<BuildEntry> moved;
    // The other buffer of the radix sort, as long as the whole build's keys.
    std::unique_ptr<SplitKey[]> spare;
};

// Below this many keys a comparison sort is the faster.
constexpr std::size_t RADIX_FROM = 256;

// The keys in the order of `SplitKey::operator<`. They stand in position order, so a stable sort
// by key alone gives that order: a radix sort on the key's bytes, least significant first, which
// passes over a byte that every key shares. Nearby centroids share their sign, exponent and
// leading bits, and a comparison sort of every node's keys was most of a large build.
void sort_keys(std::vector<SplitKey>& keys, SplitKey* spare) {
    const std::size_t n = keys.size();
    if (n < RADIX_FROM) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (const SplitKey& k : keys)
        for (int d = 0; d < 8; ++d) ++counts[d][(k.key >> (8 * d)) & 0xffu];
    SplitKey* from = keys.data();
    SplitKey* to = spare;
    for (int d = 0; d < 8; ++d) {
        std::array<std::uint32_t, 256>& at = counts[d];
        if (at[(from[0].key >> (8 * d)) & 0xffu] == n) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : at) {
            const std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[at[(from[i].key >> (8 * d)) & 0xffu]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys.data()) std::copy(from, from + n, keys.data());
}

// Puts a node's entries (two or more) in the order its split takes: along the widest axis of
// their centroids, equal centroids keeping their order. The first half goes left.
void order_for_split(std::span<BuildEntry> entries, BuildScratch& scratch) {
    Point3 cmin, cmax;
    for (int k = 0; k < 3; ++k) cmin[k] = cmax[k] = entries[0].centroid(k);
    for (const BuildEntry& e : entries)
        for (int k = 0; k < 3; ++k) {
            const double c = e.centroid(k);
            cmin[k] = std::fmin(cmin[k], c);
            cmax[k] = std::fmax(cmax[k], c);
        }
    const double ex = cmax[0] - cmin[0], ey = cmax[1] - cmin[1], ez = cmax[2] - cmin[2];
    const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
    // Ordered along the axis, equal centroids keeping their order. Sorting small keys and
    // moving each entry once is much cheaper than a stable sort of the entries themselves, and
    // a node split along its parent's axis is already in order.
    const std::size_t n = entries.size();
    // Filled by push_back into cleared scratch: growing by resize would zero the room first, at
    // every right child larger than the node before it.
    std::vector<SplitKey>& keys = scratch.keys;
    keys.clear();
    bool ordered = true;
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back({total_order_key(entries[i].centroid(axis)), static_cast<std::uint32_t>(i)});
        ordered = ordered && (i == 0 || keys[i - 1].key <= keys[i].key);
    }
    if (!ordered) {
        sort_keys(keys, scratch.spare.get());
        std::vector<BuildEntry>& moved = scratch.moved;
        moved.clear();
        for (const SplitKey& k : keys) moved.push_back(entries[k.pos]);
        std::copy(moved.begin(), moved.end(), entries.begin());
    }
}

BuildScratch scratch_for(std::size_t entries) {
    BuildScratch scratch;
    scratch.keys.reserve(entries);
    scratch.moved.reserve(entries);
    if (entries >= RADIX_FROM) scratch.spare = std::make_unique_for_overwrite<SplitKey[]>(entries);
    return scratch;
}

std::uint32_t build_with(std::vector<Node>& nodes, std::span<BuildEntry> entries,
                         BuildScratch& scratch) {
    if (entries.size() == 1) {
        nodes.push_back({entries[0].box.min, entries[0].box.max, entries[0].item, 0, 0});
        return static_cast<std::uint32_t>(nodes.size() - 1);
    }
    order_for_split(entries, scratch);
    const std::size_t half = entries.size() / 2;
    const std::uint32_t left = build_with(nodes, entries.first(half), scratch);
    const std::uint32_t right = build_with(nodes, entries.subspan(half), scratch);
    // The union of the children's boxes is the union of every entry's: the minima and maxima
    // pass over NaN in any grouping, and zeros of either sign compare equal in every query.
    const Aabb box =
        merged({nodes[left].min, nodes[left].max}, {nodes[right].min, nodes[right].max});
    nodes.push_back({box.min, box.max, NONE, left, right});
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

} // namespace

std::uint32_t build_node(std::vector<Node>& nodes, std::span<BuildEntry> entries) {
    BuildScratch scratch = scratch_for(entries.size());
    return build_with(nodes, entries, scratch);
}

Bvh Bvh::build(std::span<const Tri> triangles) {
    return from_entries(triangle_entries(triangles));
}

Bvh Bvh::from_aabbs(std::span<const Aabb> boxes) {
    std::vector<BuildEntry> entries;
    entries.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        entries.push_back({static_cast<std::uint32_t>(i), boxes[i]});
    return from_entries(std::move(entries));
}

void Bvh::descend(std::uint32_t node, const Aabb& q, std::vector<std::uint32_t>& out) const {
    descend_with(
        nodes, node, [&](const Node& n) { return boxes_meet(q, n.min, n.max); }, out);
}

void Bvh::descend_point(std::uint32_t node, const Point3& p, std::vector<std::uint32_t>& out,
                        double slack) const {
    const double g = eps + slack;
    descend_with(
        nodes, node, [&](const Node& n) { return holds_widened(n.min, n.max, p, g); }, out);
}

void Bvh::descend_ray(std::uint32_t node, const Point3& p, const Point3& q,
                      std::vector<std::uint32_t>& out) const {
    const Segment segment(p, q);
    descend_with(
        nodes, node, [&](const Node& n) { return segment.meets(n.min, n.max, eps); }, out);
}

bool seg_hits_aabb(const Point3& p, const Point3& q, const Aabb& box, double eps) {
    return Segment(p, q).meets(box.min, box.max, eps);
}

CrossingHierarchy CrossingHierarchy::build(std::span<const Tri> triangles, double far) {
    CrossingHierarchy out;
    double m = 0.0;
    for (const Tri& t : triangles)
        for (const Point3& p : t)
            for (double x : p) {
                if (!std::isfinite(x)) out.finite = false;
                m = std::fmax(m, std::fabs(x));
            }
    out.limit = 4.0 * (m + far);
    out.bvh = Bvh::build(triangles);
    out.bvh.eps = std::fmax(out.bvh.eps, 0x1p-30 * out.limit);
    return out;
}

bool CrossingHierarchy::covers(const Point3& p, const Point3& q) const {
    if (!finite || !std::isfinite(limit)) return false;
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(p[k]) <= limit && std::fabs(q[k]) <= limit)) return false;
    return true;
}

struct LazyBvh::Scratch : BuildScratch {};

LazyBvh::LazyBvh(std::span<const Tri> triangles) : entries_(triangle_entries(triangles)) {
    if (entries_.empty()) return;
    nodes_.push_back(made(0, static_cast<std::uint32_t>(entries_.size())));
    eps_ = eps_of(nodes_[0].box.min, nodes_[0].box.max);
}

LazyBvh::~LazyBvh() = default;
LazyBvh::LazyBvh(LazyBvh&&) noexcept = default;
LazyBvh& LazyBvh::operator=(LazyBvh&&) noexcept = default;

LazyBvh::Lazy LazyBvh::made(std::uint32_t begin, std::uint32_t end) const {
    Lazy node{entries_[begin].box, begin, end};
    for (std::uint32_t i = begin + 1; i < end; ++i) node.box = merged(node.box, entries_[i].box);
    return node;
}

void LazyBvh::expand(std::uint32_t node) const {
    const std::uint32_t begin = nodes_[node].begin, end = nodes_[node].end;
    if (!scratch_) scratch_ = std::make_unique<Scratch>(Scratch{scratch_for(entries_.size())});
    order_for_split(std::span(entries_).subspan(begin, end - begin), *scratch_);
    const std::uint32_t half = begin + (end - begin) / 2;
    const auto left = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(made(begin, half));
    nodes_.push_back(made(half, end));
    nodes_[node].left = left;
}

template <class Test>
void LazyBvh::descend_with(const Test& test, std::vector<std::uint32_t>& out) const {
    if (nodes_.empty()) return;
    // Left child before right, as `Bvh`'s descent goes; children are made on the way down.
    Pending pending;
    std::uint32_t node = 0;
    for (;;) {
        if (test(nodes_[node].box)) {
            if (nodes_[node].end - nodes_[node].begin == 1) {
                out.push_back(entries_[nodes_[node].begin].item);
            } else {
                if (nodes_[node].left == NONE) expand(node);
                const std::uint32_t left = nodes_[node].left;
                pending.push(left + 1);
                node = left;
                continue;
            }
        }
        if (!pending.pop(node)) return;
    }
}

void LazyBvh::descend(const Aabb& q, std::vector<std::uint32_t>& out) const {
    descend_with([&](const Aabb& n) { return boxes_meet(q, n.min, n.max); }, out);
}

void LazyBvh::descend_point(const Point3& p, std::vector<std::uint32_t>& out, double slack) const {
    const double g = eps_ + slack;
    descend_with([&](const Aabb& n) { return holds_widened(n.min, n.max, p, g); }, out);
}

void LazyBvh::descend_ray(const Point3& p, const Point3& q, std::vector<std::uint32_t>& out) const {
    const Segment segment(p, q);
    descend_with([&](const Aabb& n) { return segment.meets(n.min, n.max, eps_); }, out);
}

std::vector<std::pair<std::size_t, std::size_t>> candidate_pairs(std::span<const Tri> a,
                                                                 std::span<const Tri> b) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    const Bvh bvh = Bvh::build(b);
    if (a.empty() || bvh.root == NONE) return pairs;
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < a.size(); ++i) {
        found.clear();
        bvh.descend(bvh.root, tri_aabb(a[i]), found);
        for (const std::uint32_t j : found) pairs.emplace_back(i, j);
    }
    if (pairs.size() > 1) std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace tessik::geometry::kernel::broadphase
