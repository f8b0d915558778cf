/*
 * Builds, restores, moves and queries the bounding-box tree over a chunk's points. `build`
 * reorders the points through the recursive `partition`, so each node covers one contiguous range,
 * while `from_cached` accepts a stored tree only after checking its values and links. `hit` walks
 * the tree from the root, skipping boxes whose screen rectangle misses the cursor, and tests
 * points one by one in the leaves. `projected_extent` judges a single node's box for visibility
 * and size. Points and nodes must change together, since ranges and bounds describe the point
 * order and positions.
 */
#include "viewer/native_points/chunk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quovix::native_points {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// The IEEE 754 total order as a signed key: negative NaN < -inf < ... < -0 < +0 < ... < NaN.
std::int32_t total_order_key(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    // For negative values the shift yields a mask of the low 31 bits, which reverses their order:
    // -2 (0xC0000000) becomes 0xBFFFFFFF, below -1 with 0xC07FFFFF. Positive values stay as they
    // are.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

float coordinate(const Point& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::array<float, 4> transform(const Mat4& m, float x, float y, float z, float w) {
    std::array<float, 4> out{};
    // Each matrix column is four consecutive floats, so row k takes every fourth element from k.
    for (int k = 0; k < 4; ++k) out[k] = m[k] * x + m[4 + k] * y + m[8 + k] * z + m[12 + k] * w;
    return out;
}

} // namespace

std::size_t Chunk::partition(Point* points, std::size_t count, std::uint64_t offset,
                             std::vector<Node>& nodes) {
    Node node{.start = offset, .end = offset + count, .right = 0, .min = {INF, INF, INF},
              .max = {-INF, -INF, -INF}};
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 p{points[i].x, points[i].y, points[i].z};
        for (int a = 0; a < 3; ++a) {
            // With the stored bound as first argument, `std::min` and `std::max` keep it when the
            // coordinate is NaN.
            node.min[a] = std::min(node.min[a], p[a]);
            node.max[a] = std::max(node.max[a], p[a]);
        }
    }
    // The node is appended before its children to give pre-order. It is later reached by index
    // because the recursion may reallocate the vector and invalidate references.
    const std::size_t index = nodes.size();
    nodes.push_back(node);
    if (count <= LEAF_POINTS) return index;

    const float dx = node.max[0] - node.min[0];
    const float dy = node.max[1] - node.min[1];
    const float dz = node.max[2] - node.min[2];
    // The longest side is split; ties go to x, then y.
    const int axis = dx >= dy && dx >= dz ? 0 : dy >= dz ? 1 : 2;

    const std::size_t half = count / 2;
    // A plain float comparison would break the strict weak ordering `std::nth_element` requires as
    // soon as a NaN appears. Splitting by count ends the recursion even when all points coincide.
    std::nth_element(points, points + half, points + count, [axis](const Point& a, const Point& b) {
        return total_order_key(coordinate(a, axis)) < total_order_key(coordinate(b, axis));
    });
    // The left root needs no record, as it lands at index + 1. For 130 points the halves of 65
    // split into 32 and 33, giving seven nodes: left child 1, right child 4.
    partition(points, half, offset, nodes);
    const std::size_t right = partition(points + half, count - half, offset + half, nodes);
    nodes[index].right = right;
    return index;
}

std::optional<Chunk> Chunk::build(std::vector<Point> points) {
    if (points.empty()) return std::nullopt;
    Chunk chunk;
    chunk.points = std::move(points);
    // A split leaves at least 32 points per side, so there are at most n/32 leaves and fewer than
    // twice as many nodes. For 130 points this reserves 10 and uses 7.
    chunk.nodes.reserve(2 * (chunk.points.size() / (LEAF_POINTS / 2) + 1));
    partition(chunk.points.data(), chunk.points.size(), 0, chunk.nodes);
    chunk.min = chunk.nodes.front().min;
    chunk.max = chunk.nodes.front().max;
    return chunk;
}

std::optional<Chunk> Chunk::from_cached(std::vector<Point> points,
                                        std::span<const DiskNode> nodes) {
    const std::size_t c = nodes.size();
    if (c == 0 || points.empty()) return std::nullopt;
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
    Chunk chunk;
    chunk.nodes.reserve(c);
    for (std::size_t i = 0; i < c; ++i) {
        const DiskNode& d = nodes[i];
        if (!finite(d.min) || !finite(d.max) || d.start > d.end || d.end > points.size())
            return std::nullopt;
        // Children always lie after their parent, so a walk down the tree cannot loop, and the
        // left child at i + 1 exists.
        if (d.right != 0 && !(i + 1 < d.right && d.right < c)) return std::nullopt;
        chunk.nodes.push_back({d.start, d.end, d.right, d.min, d.max});
    }
    chunk.points = std::move(points);
    chunk.min = chunk.nodes.front().min;
    chunk.max = chunk.nodes.front().max;
    return chunk;
}

std::vector<DiskNode> Chunk::export_nodes() const {
    std::vector<DiskNode> out;
    out.reserve(nodes.size());
    // The order is kept, so the `right` indices stay valid on disk.
    for (const Node& n : nodes)
        out.push_back({n.min, n.max, static_cast<std::uint32_t>(n.start),
                       static_cast<std::uint32_t>(n.end), static_cast<std::uint32_t>(n.right)});
    return out;
}

void Chunk::shift(const Vec3& offset) {
    for (Point& p : points) {
        p.x += offset[0];
        p.y += offset[1];
        p.z += offset[2];
    }
    // A common offset leaves the splits valid, and since float rounding is monotonic each point
    // still lies within its shifted bounds.
    for (Node& n : nodes)
        for (int a = 0; a < 3; ++a) {
            n.min[a] += offset[a];
            n.max[a] += offset[a];
        }
    for (int a = 0; a < 3; ++a) {
        min[a] += offset[a];
        max[a] += offset[a];
    }
}

std::optional<Vec3> Chunk::hit(const Mat4& vp, std::array<float, 2> pick,
                               const Viewport& viewport, float radius,
                               const PointFilter& filter) const {
    if (nodes.empty()) return std::nullopt;
    const auto pixel = [&](const std::array<float, 4>& c) {
        const float u = c[0] / c[3];
        const float v = c[1] / c[3];
        // Maps -1..1 to pixels with y flipped: in an 800 x 600 viewport at the origin, (0, 0)
        // lands on (400, 300) and v = 1 on the top row.
        return std::array<float, 2>{(u * 0.5f + 0.5f) * viewport.width + viewport.x,
                                    (0.5f - v * 0.5f) * viewport.height + viewport.y};
    };
    const float r2 = radius * radius;
    std::optional<std::size_t> best;
    float best_depth = 0;
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t index = stack.back();
        stack.pop_back();
        if (index >= nodes.size()) continue;
        const Node& node = nodes[index];

        bool all_in_front = true;
        float left = INF, right = -INF, top = INF, bottom = -INF;
        for (int corner = 0; corner < 8; ++corner) {
            const auto c = transform(vp, corner & 1 ? node.max[0] : node.min[0],
                                     corner & 2 ? node.max[1] : node.min[1],
                                     corner & 4 ? node.max[2] : node.min[2], 1.0f);
            // Dividing by w is meaningless at or behind the eye, so such a box gets no rectangle
            // and is descended into instead. The negated form also catches NaN.
            if (!(c[3] > 0)) {
                all_in_front = false;
                break;
            }
            const auto p = pixel(c);
            left = std::min(left, p[0]);
            right = std::max(right, p[0]);
            top = std::min(top, p[1]);
            bottom = std::max(bottom, p[1]);
        }
        // With all corners in front, their rectangle encloses every projected point of the box;
        // the radius is added because a point just outside the cursor still counts.
        if (all_in_front && (pick[0] < left - radius || pick[0] > right + radius ||
                             pick[1] < top - radius || pick[1] > bottom + radius))
            continue;

        if (!node.leaf()) {
            // The right child goes on the stack first so the left is visited first. Points are
            // thus met in rising index order, which settles ties in depth.
            stack.push_back(node.right);
            stack.push_back(index + 1);
            continue;
        }
        const std::uint64_t end = std::min<std::uint64_t>(node.end, points.size());
        for (std::uint64_t i = node.start; i < end; ++i) {
            const Point& point = points[i];
            const auto c = transform(vp, point.x, point.y, point.z, 1.0f);
            if (!(c[3] > 0)) continue;
            const float depth = c[2] / c[3];
            if (!(depth >= 0 && depth <= 1)) continue;
            const auto p = pixel(c);
            const float ddx = p[0] - pick[0];
            const float ddy = p[1] - pick[1];
            if (!(ddx * ddx + ddy * ddy <= r2)) continue;
            // The filter runs last, only for points already within the radius.
            if (filter && !filter(point)) continue;
            if (!best || depth < best_depth) {
                best = i;
                best_depth = depth;
            }
        }
    }
    if (!best) return std::nullopt;
    const Point& p = points[*best];
    return Vec3{p.x, p.y, p.z};
}

std::optional<float> projected_extent(const Node& node, const Mat4& vp, float width,
                                      float height, float point_size) {
    Vec3 centre{}, half{};
    for (int a = 0; a < 3; ++a) {
        centre[a] = (node.min[a] + node.max[a]) * 0.5f;
        half[a] = (node.max[a] - node.min[a]) * 0.5f;
    }
    const auto c = transform(vp, centre[0], centre[1], centre[2], 1.0f);
    std::array<std::array<float, 4>, 3> axes{};
    // A half-extent along one axis is a direction (w = 0), so it transforms to a scaled matrix
    // column. The sum of absolute values is the farthest any corner strays from the centre.
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k) axes[j][k] = half[j] * vp[j * 4 + k];
    std::array<float, 4> spread{};
    for (int k = 0; k < 4; ++k)
        spread[k] = std::abs(axes[0][k]) + std::abs(axes[1][k]) + std::abs(axes[2][k]);

    const float w_max = c[3] + spread[3];
    const float q = std::abs(c[3]) + spread[3];
    // In normalized units the view is 2 wide, so this margin is half a point on each side: 4
    // pixels at width 800 gives 0.005, which is 2 pixels.
    const float sx = point_size / std::max(width, 1.0f);
    const float sy = point_size / std::max(height, 1.0f);
    const float mx = sx * q;
    const float my = sy * q;
    // Quick rejection using the largest w of any corner; q bounds |w| in the margin. It drops only
    // boxes the per-corner test would drop too, but may let some through.
    if (c[0] + spread[0] < -w_max - mx || c[0] - spread[0] > w_max + mx) return std::nullopt;
    if (c[1] + spread[1] < -w_max - my || c[1] - spread[1] > w_max + my) return std::nullopt;
    if (c[2] + spread[2] < 0 || c[2] - spread[2] > w_max) return std::nullopt;
    // Some corner has w at or below zero, so no screen size can be computed. Past this line every
    // corner can be divided by its w.
    if (c[3] - spread[3] <= 0) return INF;

    std::array<std::array<float, 4>, 8> corners{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            corners[i][k] = c[k] + (i & 1 ? axes[0][k] : -axes[0][k]) +
                            (i & 2 ? axes[1][k] : -axes[1][k]) +
                            (i & 4 ? axes[2][k] : -axes[2][k]);
    const auto all = [&](auto beyond) {
        return std::ranges::all_of(corners, [&](const std::array<float, 4>& p) { return beyond(p); });
    };
    // A box goes only when all eight corners lie beyond the same plane, so one that surrounds the
    // view stays. The near plane is absent because z < 0 does not involve w and was settled above.
    if (all([&](const auto& p) { return p[0] < -p[3] - sx * std::abs(p[3]); }) ||
        all([&](const auto& p) { return p[0] > p[3] + sx * std::abs(p[3]); }) ||
        all([&](const auto& p) { return p[1] < -p[3] - sy * std::abs(p[3]); }) ||
        all([&](const auto& p) { return p[1] > p[3] + sy * std::abs(p[3]); }) ||
        all([&](const auto& p) { return p[2] > p[3]; }))
        return std::nullopt;

    float min_x = INF, max_x = -INF, min_y = INF, max_y = -INF;
    for (const auto& p : corners) {
        const float x = std::clamp(p[0] / p[3], -1.0f, 1.0f);
        const float y = std::clamp(p[1] / p[3], -1.0f, 1.0f);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // Half the size converts the 2-unit range to pixels: x from -0.25 to 0.75 at width 800 gives
    // 400. The clamp above counts only the part on screen.
    return std::max((max_x - min_x) * width * 0.5f, (max_y - min_y) * height * 0.5f);
}

} // namespace quovix::native_points
