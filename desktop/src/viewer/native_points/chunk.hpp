// A point cloud as the native renderer keeps it: chunks of points, each with a binary tree of
// nodes over contiguous ranges of its point list (median splits along the longest side, leaves
// of at most 64 points). The tree feeds the level-of-detail cut of the point renderer, picking a
// point under the cursor, and the replay files, which store it so a replay skips the splitting.
#pragma once

#include "models/point_records/point_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quovix::native_points {

using Vec3 = std::array<float, 3>;
using Mat4 = std::array<float, 16>; // column-major, acting on column vectors

// A node of at most this many points is a leaf; it is also the number of samples the GPU draws
// per selected node.
inline constexpr std::size_t LEAF_POINTS = 64;

// Nodes are kept in pre-order: node 0 is the root, an inner node i has its left child at i + 1
// and its right child at `right`; `right` is 0 for a leaf.
struct Node {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t right = 0;
    Vec3 min{};
    Vec3 max{};

    bool leaf() const { return right == 0; }
    std::uint64_t count() const { return end - start; }
    friend bool operator==(const Node&, const Node&) = default;
};

// The viewport a pick or a projection maps to, in pixels; y grows downwards.
struct Viewport {
    float x = 0, y = 0, width = 1, height = 1;
};

using PointFilter = std::function<bool(const Point&)>;

struct Chunk {
    std::vector<Point> points;
    std::vector<Node> nodes; // never empty in a built chunk
    Vec3 min{};
    Vec3 max{};

    // Nothing for an empty list; otherwise the points reordered under their tree.
    static std::optional<Chunk> build(std::vector<Point> points);
    // Splits points[0, count) (which sit at `offset` of the chunk), appends the subtree's nodes
    // and returns the index of its root.
    static std::size_t partition(Point* points, std::size_t count, std::uint64_t offset,
                                 std::vector<Node>& nodes);
    // A chunk from a replay record, after checking every value: nothing when a position or a
    // bound is not finite, a range is reversed or runs past the points, or a right child does
    // not lie strictly between its left child and the node count.
    static std::optional<Chunk> from_cached(std::vector<Point> points,
                                            std::span<const DiskNode> nodes);
    // The nodes as stored in replay files (indices narrowed to 32 bits).
    std::vector<DiskNode> export_nodes() const;

    // The nearest accepted point within `radius` pixels of `pick` (a point at depth z/w in
    // [0, 1] in front of the eye); on equal depths the first found wins. No filter accepts all.
    std::optional<Vec3> hit(const Mat4& view_projection, std::array<float, 2> pick,
                            const Viewport& viewport, float radius,
                            const PointFilter& filter = {}) const;

    // Adds `offset` to every position, to the node bounds and to the chunk's bounds.
    void shift(const Vec3& offset);
};

// Whether a node's box can be seen and how large it looks: nothing when it lies outside the
// view (the sides widened by one point size), +inf when it reaches the eye's plane, else the
// larger side in pixels of its screen rectangle clamped to the viewport.
std::optional<float> projected_extent(const Node& node, const Mat4& view_projection,
                                      float width, float height, float point_size);

} // namespace quovix::native_points
