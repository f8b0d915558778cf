#pragma once
// Axis-aligned boxes and the box tree that indexes them: the broad phase of a rule run holds the
// element boxes of group A, every triangle mesh holds one box per triangle.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tessik::clash {

using Vec3 = std::array<double, 3>;

// Boxes are taken as given (min above max is not repaired); a NaN coordinate fails every
// comparison, which keeps such a box out of every result.
struct Aabb {
    Vec3 min{};
    Vec3 max{};
};

// Inclusive on every face.
bool aabb_overlaps(const Aabb& p, const Aabb& q);
// True when the ray from o along d hits the box (a box containing o is hit, one wholly behind
// o is missed).
bool ray_hits_box(const Aabb& box, const Vec3& o, const Vec3& d);

// One item per leaf and a stable median split, so queries report items in a fixed order (tree
// order) that the order of clash records follows.
class Bvh {
public:
    struct Node {
        std::vector<std::uint32_t> items; // one item position in a leaf, none in an inner node
        Aabb bounds;
        std::unique_ptr<Node> left;
        std::unique_ptr<Node> right;
    };

    static Bvh build(const std::vector<std::pair<std::uint32_t, Aabb>>& items);

    // Appends the ids of the items under `node` whose boxes overlap `q`, in tree order.
    void query_node(const Node& node, const Aabb& q, std::vector<std::uint32_t>& out) const;
    // Appends the ids of the items under `node` whose boxes the ray hits, in tree order.
    void raycast_node(const Node& node, const Vec3& origin, const Vec3& dir,
                      std::vector<std::uint32_t>& out) const;

    // The same from the root; nothing when the tree is empty.
    void query(const Aabb& q, std::vector<std::uint32_t>& out) const;
    void raycast(const Vec3& origin, const Vec3& dir, std::vector<std::uint32_t>& out) const;

    const Node* root() const { return root_.get(); }
    std::size_t size() const { return ids_.size(); }

private:
    std::unique_ptr<Node> build_node(std::uint32_t* first, std::uint32_t* last);

    std::vector<Aabb> boxes_;
    std::vector<std::uint32_t> ids_;
    std::unique_ptr<Node> root_;
};

} // namespace tessik::clash
