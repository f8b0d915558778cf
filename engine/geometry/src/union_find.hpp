// A union-find over u32 ids without union by rank: the set of the first argument of a union
// always keeps its root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessik::geometry {

struct UnionFind {
    // Parent index per element; roots point to themselves.
    std::vector<std::uint32_t> parent;

    // n singleton sets.
    static UnionFind with_elements(std::size_t n);

    // The root of a, halving the path on the way. `a` must be below the number of elements.
    std::uint32_t find(std::uint32_t a);

    // Joins the sets of a and b under a's root; true when they were different sets. (`union` is a
    // keyword.)
    bool union_(std::uint32_t a, std::uint32_t b);
};

} // namespace tessik::geometry
