// The bounding-volume hierarchy every CPU spatial query of the native renderer runs on: one per
// triangle batch (and per instanced template) over its triangles, one per instanced group over
// the boxes of its occurrences. Built once from immutable geometry and never changed; the
// median split keeps every level linear, so a build is O(n log n) and the depth at most one
// more than ceil(log2 n). Also the ray/triangle test every ray query applies and the two walks
// (ray, box) the queries share. Pure code; any thread.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quovix::native_bvh {

using Vec3f = std::array<float, 3>;

struct Node {
    Vec3f min{};
    Vec3f max{};
    // A leaf: the start of its items in `order`. An interior node: its right child (the left
    // child is the next node).
    std::uint32_t first = 0;
    // A leaf: 1 to 4 items. 0 marks an interior node.
    std::uint32_t count = 0;
};
static_assert(sizeof(Node) == 32);

// The per-item boxes and centroids `build_range` splits by.
struct ItemBoxes {
    std::vector<Vec3f> min;
    std::vector<Vec3f> max;
    std::vector<Vec3f> centroid;
    // The centroids' IEEE-754 total-order keys per axis, filled by `build` and `boxes` so the
    // median selection compares integers; when empty they are computed as compared.
    std::array<std::vector<std::int32_t>, 3> keys;
};

struct TriangleBvh {
    std::vector<Node> nodes;          // depth-first pre-order, node 0 the root
    std::vector<std::uint32_t> order; // item numbers, each leaf's contiguous

    // Over the triangles of an index list (three indices each, 1 or 2 trailing ones ignored).
    // Every index must name a position; a triangle that does not gets an empty box (it is never
    // reached by a ray or a box) rather than a read past the positions.
    static TriangleBvh build(std::span<const Vec3f> positions,
                             std::span<const std::uint32_t> indices);
    // Over boxes, each (min, max); an item number is the box's index in the list.
    static TriangleBvh boxes(std::span<const std::pair<Vec3f, Vec3f>> boxes);
    // The recursive step of both: the node over `range` (the part of `order` starting at
    // `offset`), appended to `nodes`; returns its index.
    static std::uint32_t build_range(std::vector<Node>& nodes, std::span<std::uint32_t> range,
                                     std::uint32_t offset, const ItemBoxes& items);

    bool empty() const { return nodes.empty(); }
};

// Möller–Trumbore in f32, both faces: the ray parameter of the hit (in units of `direction`),
// or nothing for a miss, a ray in the triangle's plane, a degenerate triangle or t <= 1e-6.
std::optional<float> ray_triangle(const Vec3f& origin, const Vec3f& direction, const Vec3f& c0,
                                  const Vec3f& c1, const Vec3f& c2);

// IEEE minNum / maxNum: a NaN operand is ignored and the other value taken.
inline float min_num(float a, float b) {
    return (b < a || a != a) ? b : a;
}
inline float max_num(float a, float b) {
    return (b > a || a != a) ? b : a;
}

// A ray with its reciprocal direction, computed once per ray (a zero component gives an
// infinity).
struct Ray {
    Vec3f origin{};
    Vec3f direction{};
    Vec3f inverse{};
    static Ray make(const Vec3f& origin, const Vec3f& direction) {
        return {origin, direction, {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]}};
    }
};

// The slab test against [0, best]: the entry parameter when the box is hit (exit >= entry).
inline std::optional<float> slab(const Ray& ray, const Vec3f& min, const Vec3f& max, float best) {
    float entry = 0.0f;
    float exit = best;
    for (int a = 0; a < 3; ++a) {
        // An inverted (empty) box would swap its slab's ends into (-inf, +inf): never hit.
        if (!(min[a] <= max[a])) return std::nullopt;
        const float t1 = (min[a] - ray.origin[a]) * ray.inverse[a];
        const float t2 = (max[a] - ray.origin[a]) * ray.inverse[a];
        // A NaN comes only from 0 * infinity: the ray does not move along this axis and starts
        // on one of the slab's faces, so it stays inside the slab (a ray grazing a box face is
        // still tested against the triangles lying in that face).
        if (t1 != t1 || t2 != t2) continue;
        entry = max_num(entry, min_num(t1, t2));
        exit = min_num(exit, max_num(t1, t2));
    }
    if (exit >= entry) return entry;
    return std::nullopt;
}

// Inclusive on every axis.
inline bool boxes_overlap(const Vec3f& a_min, const Vec3f& a_max, const Vec3f& b_min,
                          const Vec3f& b_max) {
    return a_min[0] <= b_max[0] && b_min[0] <= a_max[0] && a_min[1] <= b_max[1] &&
           b_min[1] <= a_max[1] && a_min[2] <= b_max[2] && b_min[2] <= a_max[2];
}

// More than any hierarchy of at most 2^32 items needs (depth at most 33).
inline constexpr std::size_t RAY_STACK = 96;

// The ray walk: `item(number)` is called for the items of every leaf whose box the ray meets
// within the current `best`, in `order` sequence; it lowers `best` on an accepted hit, which
// prunes everything beyond at once. Near child first (left on equal entries). Allocates
// nothing.
template <class Item>
void traverse_ray(const TriangleBvh& bvh, const Ray& ray, float& best, Item&& item) {
    if (bvh.nodes.empty()) return;
    if (!slab(ray, bvh.nodes[0].min, bvh.nodes[0].max, best)) return;
    std::array<std::uint32_t, RAY_STACK> stack;
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = bvh.nodes[stack[--top]];
        if (node.count > 0) {
            for (std::uint32_t i = 0; i < node.count; ++i) item(bvh.order[node.first + i]);
            continue;
        }
        const std::uint32_t left = static_cast<std::uint32_t>(&node - bvh.nodes.data()) + 1;
        const std::uint32_t right = node.first;
        const auto left_entry = slab(ray, bvh.nodes[left].min, bvh.nodes[left].max, best);
        const auto right_entry = slab(ray, bvh.nodes[right].min, bvh.nodes[right].max, best);
        if (left_entry && right_entry) {
            // The nearer goes on top, so it is visited next.
            if (*right_entry < *left_entry) {
                stack[top++] = left;
                stack[top++] = right;
            } else {
                stack[top++] = right;
                stack[top++] = left;
            }
        } else if (left_entry) {
            stack[top++] = left;
        } else if (right_entry) {
            stack[top++] = right;
        }
    }
}

// The box walk: `item(number)` for the items of every leaf whose box overlaps the query box
// (inclusively), in `order` sequence; right child first, then left.
template <class Item>
void traverse_box(const TriangleBvh& bvh, const Vec3f& min, const Vec3f& max, Item&& item) {
    if (bvh.nodes.empty()) return;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const std::uint32_t index = stack.back();
        const Node& node = bvh.nodes[index];
        if (!boxes_overlap(node.min, node.max, min, max)) {
            stack.pop_back();
            continue;
        }
        if (node.count > 0) {
            stack.pop_back();
            for (std::uint32_t i = 0; i < node.count; ++i) item(bvh.order[node.first + i]);
            continue;
        }
        stack.back() = index + 1;
        stack.push_back(node.first);
    }
}

} // namespace quovix::native_bvh
