/*
 * Orders points for a betweenness test and flattens polygon rings into one point list with index
 * segments.
 */
#include "cdt/predicates.hpp"

namespace tessik::geometry::cdt {
namespace {

bool precedes(const Vec2d& u, const Vec2d& w) {
    return u.x < w.x || (u.x == w.x && u.y < w.y);
}

} // namespace

bool strictly_between(const Vec2d& a, const Vec2d& b, const Vec2d& p) {
    return (precedes(a, p) && precedes(p, b)) || (precedes(b, p) && precedes(p, a));
}

Pslg rings_to_pslg(std::span<const std::vector<Vec2d>> rings) {
    Pslg out;
    for (const auto& ring : rings) {
        if (ring.size() < 3) continue;
        const std::size_t base = out.points.size();
        const std::size_t k = ring.size();
        out.points.insert(out.points.end(), ring.begin(), ring.end());
        for (std::size_t j = 0; j + 1 < k; ++j) out.segments.emplace_back(base + j, base + j + 1);
        // The lower index comes first here as in the loop: a three-point ring at base 4 gives (4,
        // 5), (5, 6), (4, 6).
        out.segments.emplace_back(base, base + k - 1);
    }
    return out;
}

} // namespace tessik::geometry::cdt
