/*
 * Builds median-split box trees over triangles or boxes, and tests a ray against one triangle.
 * Both builders reduce their input to a box and a centroid per item; finish then adds the sort
 * keys, numbers the items and starts build_range. That step reorders the item numbers in place
 * while it appends nodes in pre-order, so a node stores only the index of its right child.
 */
#include "viewer/native_bvh/native_bvh.hpp"
#include "viewer/native_bvh/vec3.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace quovix::native_bvh {

namespace {

using native_bvh::vec3::cross;
using native_bvh::vec3::dot;
using native_bvh::vec3::sub;

constexpr float INF = std::numeric_limits<float>::infinity();

// The IEEE-754 total order of f32 as a signed integer key: negative values have their magnitude
// bits flipped, so -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float f) {
    // The signed shift gives all ones for a negative value and zero otherwise; the unsigned shift
    // then clears the top bit, so the sign is never flipped. For -0.0 the bits 0x80000000 become
    // 0xffffffff, which is -1, just below the 0 of +0.0.
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Written as comparisons, so a NaN coordinate leaves the box as it was.
void extend(Vec3f& min, Vec3f& max, const Vec3f& lo, const Vec3f& hi) {
    for (int a = 0; a < 3; ++a) {
        if (lo[a] < min[a]) min[a] = lo[a];
        if (hi[a] > max[a]) max[a] = hi[a];
    }
}

TriangleBvh finish(ItemBoxes items, std::size_t count) {
    for (int a = 0; a < 3; ++a) {
        items.keys[a].resize(count);
        for (std::size_t i = 0; i < count; ++i)
            items.keys[a][i] = total_order_key(items.centroid[i][a]);
    }
    TriangleBvh bvh;
    bvh.order.resize(count);
    for (std::size_t i = 0; i < count; ++i) bvh.order[i] = static_cast<std::uint32_t>(i);
    // An estimate, not a bound: 10 items split into 5 and 5, then each into 2 and 3, which makes 7
    // nodes against 6 reserved.
    bvh.nodes.reserve(count / 2 + 1);
    TriangleBvh::build_range(bvh.nodes, bvh.order, 0, items);
    return bvh;
}

} // namespace

TriangleBvh TriangleBvh::build(std::span<const Vec3f> positions,
                               std::span<const std::uint32_t> indices) {
    // Gives a tree without nodes, which both walks return from at once.
    if (indices.size() < 3) return {};
    const std::size_t n = indices.size() / 3;
    ItemBoxes items;
    items.min.resize(n);
    items.max.resize(n);
    items.centroid.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t i0 = indices[3 * t];
        const std::uint32_t i1 = indices[3 * t + 1];
        const std::uint32_t i2 = indices[3 * t + 2];
        if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) {
            // The inverted box leaves every union in extend unchanged. The triangle keeps its
            // slot, so item numbers stay equal to triangle numbers, and its finite centroid lets
            // it be sorted like the others.
            items.min[t] = {INF, INF, INF};
            items.max[t] = {-INF, -INF, -INF};
            items.centroid[t] = {0.0f, 0.0f, 0.0f};
            continue;
        }
        const Vec3f& p0 = positions[i0];
        const Vec3f& p1 = positions[i1];
        const Vec3f& p2 = positions[i2];
        for (int a = 0; a < 3; ++a) {
            items.min[t][a] = std::min({p0[a], p1[a], p2[a]});
            items.max[t][a] = std::max({p0[a], p1[a], p2[a]});
            items.centroid[t][a] = (p0[a] + p1[a] + p2[a]) / 3.0f;
        }
    }
    return finish(std::move(items), n);
}

TriangleBvh TriangleBvh::boxes(std::span<const std::pair<Vec3f, Vec3f>> boxes) {
    if (boxes.empty()) return {};
    ItemBoxes items;
    items.min.resize(boxes.size());
    items.max.resize(boxes.size());
    items.centroid.resize(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        items.min[i] = boxes[i].first;
        items.max[i] = boxes[i].second;
        for (int a = 0; a < 3; ++a)
            items.centroid[i][a] = (boxes[i].first[a] + boxes[i].second[a]) * 0.5f;
    }
    return finish(std::move(items), boxes.size());
}

std::uint32_t TriangleBvh::build_range(std::vector<Node>& nodes, std::span<std::uint32_t> range,
                                       std::uint32_t offset, const ItemBoxes& items) {
    Node node;
    node.min = {INF, INF, INF};
    node.max = {-INF, -INF, -INF};
    // Bounds of the centroids, kept apart from the node's box: the split compares centroids, so
    // their spread picks the axis.
    Vec3f cmin{INF, INF, INF};
    Vec3f cmax{-INF, -INF, -INF};
    for (const std::uint32_t item : range) {
        extend(node.min, node.max, items.min[item], items.max[item]);
        extend(cmin, cmax, items.centroid[item], items.centroid[item]);
    }
    node.first = offset;
    node.count = static_cast<std::uint32_t>(range.size());
    // Taken before the push, so it is the new node's own index. The node goes in as a leaf and is
    // rewritten below if it is split.
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(node);
    if (range.size() <= 4) return index;

    const float ex = cmax[0] - cmin[0];
    const float ey = cmax[1] - cmin[1];
    const float ez = cmax[2] - cmin[2];
    int axis = 0;
    // x stays unless strictly beaten, and y wins a tie with z: extents 2, 5, 5 choose y.
    if (ey > ex || ez > ex) axis = ey >= ez ? 1 : 2;
    const float extent = axis == 0 ? ex : axis == 1 ? ey : ez;

    const std::size_t mid = range.size() / 2;
    // When all centroids coincide no order would separate them; the range is then halved as it
    // stands, so the recursion still ends.
    if (extent > 0.0f) {
        const auto nth = range.begin() + static_cast<std::ptrdiff_t>(mid);
        const std::vector<std::int32_t>& keys = items.keys[axis];
        if (!keys.empty()) {
            // Only partitions around the median, which is all the split needs and takes linear
            // time on average. Integer keys keep the ordering valid even for NaN centroids.
            std::nth_element(range.begin(), nth, range.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        } else {
            std::nth_element(range.begin(), nth, range.end(),
                             [&](std::uint32_t a, std::uint32_t b) {
                                 return total_order_key(items.centroid[a][axis]) <
                                        total_order_key(items.centroid[b][axis]);
                             });
        }
    }
    // The left half must be built first: its root then lands at index + 1, where the walks look
    // for it. Seven items at offset 0 split into 0 to 2 on the left and 3 to 6 on the right.
    build_range(nodes, range.first(mid), offset, items);
    const std::uint32_t right =
        build_range(nodes, range.subspan(mid), offset + static_cast<std::uint32_t>(mid), items);
    // Written by index, since the recursion may have reallocated the vector.
    nodes[index].first = right;
    nodes[index].count = 0;
    return index;
}

std::optional<float> ray_triangle(const Vec3f& origin, const Vec3f& direction, const Vec3f& c0,
                                  const Vec3f& c1, const Vec3f& c2) {
    const Vec3f e1 = sub(c1, c0);
    const Vec3f e2 = sub(c2, c0);
    const Vec3f p = cross(direction, e2);
    const float det = dot(e1, p);
    // A determinant near zero means a ray parallel to the plane or a triangle without area. The
    // absolute value lets hits on the back face through.
    if (std::fabs(det) < 1e-9f) return std::nullopt;
    const float inv = 1.0f / det;
    const Vec3f s = sub(origin, c0);
    const float u = dot(s, p) * inv;
    // Negated comparisons, here and below, so that a NaN counts as a miss.
    if (!(u >= 0.0f && u <= 1.0f)) return std::nullopt;
    const Vec3f q = cross(s, e1);
    const float v = dot(direction, q) * inv;
    if (!(v >= 0.0f) || !(u + v <= 1.0f)) return std::nullopt;
    // For the triangle (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25,0.25,1) along (0,0,-1), det
    // is 1, u and v are 0.25 and t is 1.
    const float t = dot(e2, q) * inv;
    if (!(t > 1e-6f)) return std::nullopt;
    return t;
}

} // namespace quovix::native_bvh
