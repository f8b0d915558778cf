/*
 * Builds a binary tree over boxes and answers overlap and ray queries by descending from the root,
 * skipping each subtree whose bounds miss. Building copies ids and boxes into parallel arrays,
 * then sorts and halves one shared array of positions in place. Leaves keep positions into those
 * arrays, and queries turn them into ids when reporting. The stable sort and the left-before-right
 * descent together fix the order of results, so changing either reorders them.
 */
#include <tessik/clash/bvh.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tessik::clash {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Max and min that give NaN when either operand is NaN.
double nan_max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return a > b ? a : b;
}
double nan_min(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return a < b ? a : b;
}

// A stable merge sort (std::stable_sort leans on a deprecated buffer helper in this library).
template <class Less>
void merge_sort(std::uint32_t* first, std::uint32_t* last, Less less) {
    const std::size_t n = std::size_t(last - first);
    std::vector<std::uint32_t> buf(n);
    // Merges runs of width 1, 2, 4 and so on. With n = 5 the last run has no partner and std::min
    // clips its second half to nothing. On equal keys std::merge takes from the first range, which
    // is what makes the sort stable.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::merge(first + lo, first + mid, first + mid, first + hi,
                       buf.begin() + std::ptrdiff_t(lo), less);
        }
        std::copy(buf.begin(), buf.end(), first);
    }
}

} // namespace

bool aabb_overlaps(const Aabb& p, const Aabb& q) {
    // The test is a negated "overlaps" so that a NaN on either side returns false; asking for
    // "separated" instead would let NaN through.
    for (int i = 0; i < 3; ++i)
        if (!(p.max[i] >= q.min[i] && q.max[i] >= p.min[i])) return false;
    return true;
}

bool ray_hits_box(const Aabb& box, const Vec3& o, const Vec3& d) {
    double tmin = -kInf;
    double tmax = kInf;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of faces never crosses them, so it must start between them.
        // Dividing would give infinity, and infinity times 0 is NaN for an origin lying on a face.
        if (d[i] == 0.0) {
            if (!(box.min[i] <= o[i] && o[i] <= box.max[i])) return false;
            continue;
        }
        const double inv = 1.0 / d[i];
        const double t1 = (box.min[i] - o[i]) * inv;
        const double t2 = (box.max[i] - o[i]) * inv;
        // A negative direction meets the max face first, so the two distances swap roles.
        const double near = inv < 0 ? t2 : t1;
        const double far = inv < 0 ? t1 : t2;
        tmin = nan_max(tmin, near);
        tmax = nan_min(tmax, far);
        if (tmin > tmax) return false;
    }
    // A negative tmax puts the box behind the origin. With x from 1 to 2, origin 0 and direction
    // -1, near is -2 and far is -1, a miss. An origin inside the box has a negative tmin but still
    // hits.
    return tmax >= 0;
}

Bvh Bvh::build(const std::vector<std::pair<std::uint32_t, Aabb>>& items) {
    Bvh t;
    t.boxes_.reserve(items.size());
    t.ids_.reserve(items.size());
    for (const auto& [id, box] : items) {
        t.ids_.push_back(id);
        t.boxes_.push_back(box);
    }
    // build_node must never get an empty range: it would split into two empty halves and recurse
    // without end.
    if (items.empty()) return t;
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    t.root_ = t.build_node(order.data(), order.data() + order.size());
    return t;
}

std::unique_ptr<Bvh::Node> Bvh::build_node(std::uint32_t* first, std::uint32_t* last) {
    auto node = std::make_unique<Node>();
    const std::size_t count = std::size_t(last - first);
    if (count == 1) {
        node->items.push_back(*first);
        node->bounds = boxes_[*first];
        return node;
    }
    // Starts inverted so that the first real value replaces each side. If every value on an axis
    // is NaN, that axis stays inverted and finite query boxes miss the node.
    Aabb b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (auto* it = first; it != last; ++it) {
        const Aabb& x = boxes_[*it];
        for (int i = 0; i < 3; ++i) {
            // A NaN component fails both comparisons and leaves the running value.
            if (x.min[i] < b.min[i]) b.min[i] = x.min[i];
            if (x.max[i] > b.max[i]) b.max[i] = x.max[i];
        }
    }
    node->bounds = b;
    const double dx = b.max[0] - b.min[0];
    const double dy = b.max[1] - b.min[1];
    const double dz = b.max[2] - b.min[2];
    // x wins only when strictly longest, and ties go to the later axis: extents 2, 2, 1 pick y,
    // and three equal extents pick z.
    const int axis = (dx > dy && dx > dz) ? 0 : (dy > dz ? 1 : 2);
    auto key = [&](std::uint32_t t) { return (boxes_[t].min[axis] + boxes_[t].max[axis]) * 0.5; };
    merge_sort(first, last, [&](std::uint32_t l, std::uint32_t r) {
        const double kl = key(l);
        const double kr = key(r);
        // NaN centres sort last and count as equal to each other. A plain kl < kr would make NaN
        // equivalent to every key, breaking the consistent ordering the merge needs.
        if (std::isnan(kl)) return false;
        if (std::isnan(kr)) return true;
        return kl < kr;
    });
    // Splits by count, not by position, so the depth stays logarithmic even when all centres
    // coincide. Five items become 2 and 3, and from two items up neither half is empty.
    auto* split = first + count / 2;
    node->left = build_node(first, split);
    node->right = build_node(split, last);
    return node;
}

void Bvh::query_node(const Node& node, const Aabb& q, std::vector<std::uint32_t>& out) const {
    if (!aabb_overlaps(node.bounds, q)) return;
    // Inner nodes have both children, so a missing left child is enough to recognise a leaf.
    if (!node.left) {
        for (auto t : node.items)
            if (aabb_overlaps(boxes_[t], q)) out.push_back(ids_[t]);
        return;
    }
    query_node(*node.left, q, out);
    query_node(*node.right, q, out);
}

void Bvh::raycast_node(const Node& node, const Vec3& origin, const Vec3& dir,
                       std::vector<std::uint32_t>& out) const {
    // Tests hits without measuring distance, so the ids come in tree order and not from nearest to
    // farthest.
    if (!ray_hits_box(node.bounds, origin, dir)) return;
    if (!node.left) {
        for (auto t : node.items)
            if (ray_hits_box(boxes_[t], origin, dir)) out.push_back(ids_[t]);
        return;
    }
    raycast_node(*node.left, origin, dir, out);
    raycast_node(*node.right, origin, dir, out);
}

void Bvh::query(const Aabb& q, std::vector<std::uint32_t>& out) const {
    // Results are appended and out is not cleared, so a caller that reuses the vector must empty
    // it first.
    if (root_) query_node(*root_, q, out);
}

void Bvh::raycast(const Vec3& origin, const Vec3& dir, std::vector<std::uint32_t>& out) const {
    if (root_) raycast_node(*root_, origin, dir, out);
}

} // namespace tessik::clash
