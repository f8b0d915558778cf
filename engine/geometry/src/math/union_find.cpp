/*
 * Keeps disjoint sets as parent links in which a root is its own parent.
 */
#include "union_find.hpp"

namespace tessik::geometry {

UnionFind UnionFind::with_elements(std::size_t n) {
    UnionFind uf;
    uf.parent.resize(n);
    for (std::size_t i = 0; i < n; ++i) uf.parent[i] = static_cast<std::uint32_t>(i);
    return uf;
}

std::uint32_t UnionFind::find(std::uint32_t a) {
    while (parent[a] != a) {
        // Halves the path: each visited element skips to its grandparent.
        parent[a] = parent[parent[a]];
        a = parent[a];
    }
    return a;
}

bool UnionFind::union_(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find(a), rb = find(b);
    if (ra == rb) return false;
    // The root of a represents both.
    parent[rb] = ra;
    return true;
}

} // namespace tessik::geometry
