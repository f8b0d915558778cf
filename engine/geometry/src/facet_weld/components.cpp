/*
 * Groups the facets of a run by shared edges with a union-find, then hands the caller's projection
 * either the whole run or one group at a time. Facets that touch only at a vertex stay apart.
 * `separate` is asked only when there are at least two groups and none is a lone facet.
 */
#include "facet_weld/components.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace tessik::geometry::facet_weld::components {
namespace {

std::size_t find_root(Components& c, std::size_t i) {
    std::size_t root = i;
    while (c.parent[root] != root) root = c.parent[root];
    // Points the facets on the walked path straight at the root, so later lookups are short.
    while (c.parent[i] != root) {
        const std::size_t next = c.parent[i];
        c.parent[i] = root;
        i = next;
    }
    return root;
}

// Local indices follow ascending facet indices, so the smaller local root is the smaller facet.
void unite(Components& c, std::size_t a, std::size_t b) {
    std::size_t ra = find_root(c, a), rb = find_root(c, b);
    if (ra == rb) return;
    if (c.size[ra] < c.size[rb] || (c.size[ra] == c.size[rb] && rb < ra)) std::swap(ra, rb);
    c.parent[rb] = ra;
    c.size[ra] += c.size[rb];
    --c.count;
}

} // namespace

void for_each(std::span<const std::size_t> run, std::span<const Facet> facets,
              const Eligibility& separate, const Projection& project) {
    Components c;
    c.parent.resize(run.size());
    c.size.assign(run.size(), 1);
    c.count = run.size();
    for (std::size_t i = 0; i < run.size(); ++i) c.parent[i] = i;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> first_owner;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto& v = facets[run[i]].vertices;
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = v[k], b = v[(k + 1) % 3];
            // The key has no direction: 7 to 3 in one facet and 3 to 7 in its neighbour both
            // become (3, 7). A third facet on the edge joins through the same first owner.
            const auto [it, inserted] = first_owner.try_emplace({std::min(a, b), std::max(a, b)}, i);
            if (!inserted) unite(c, it->second, i);
        }
    }
    if (c.count == 1) {
        project(run);
        return;
    }
    // Size decides the root, so it need not be the component's first member; numbering groups on
    // first sight keeps them in facet order.
    std::map<std::size_t, std::size_t> group_of_root; // root -> group, by first member
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const std::size_t root = find_root(c, i);
        const auto [it, inserted] = group_of_root.try_emplace(root, groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(run[i]);
    }
    const bool small = std::any_of(groups.begin(), groups.end(),
                                   [](const auto& g) { return g.size() < 2; });
    if (small || !separate(run, groups)) {
        project(run);
        return;
    }
    for (const auto& g : groups) project(g);
}

} // namespace tessik::geometry::facet_weld::components
