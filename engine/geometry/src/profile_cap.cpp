/*
 * Tests triangulated caps with exact orientation signs, so that a verdict does not hang on
 * rounding in the test itself. unrepresentable_face looks at triangles one by one, in double and
 * again after rounding to float, while complete_cap matches triangle edges against ring edges.
 * recover_missing_boundaries splits flat coordinates into cleaned rings and uses both as filters.
 * Rings and triangles are lists of indices into the same coordinate array, where point i sits at 2
 * * i and 2 * i + 1.
 */
#include "tessik/geometry/profile_cap.hpp"

#include "tessik/geometry/kernel/adaptive.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace tessik::geometry::cap {

namespace {

// Compared with the points of all rings together, after duplicates are dropped.
constexpr std::size_t RECOVERY_VERTEX_LIMIT = 256;

kernel::Point2 point(std::span<const double> c, std::size_t i) {
    return {c[2 * i], c[2 * i + 1]};
}

// Exact equality with no tolerance: points that differ in the last bit stay separate.
bool same_point(std::span<const double> c, std::size_t a, std::size_t b) {
    return c[2 * a] == c[2 * b] && c[2 * a + 1] == c[2 * b + 1];
}

// One ring's point indices with consecutive duplicates dropped and a closing repeat removed.
std::vector<std::size_t> ring_indices(std::span<const double> c, std::size_t begin,
                                      std::size_t end) {
    std::vector<std::size_t> ring;
    for (std::size_t i = begin; i < end; ++i) {
        // Compares with the last point kept, so a run of equal points shrinks to its first index.
        // For points A A B C A the loop keeps 0, 2, 3, 4 and the closing step then removes 4.
        if (!ring.empty() && same_point(c, ring.back(), i)) continue;
        ring.push_back(i);
    }
    // The size test keeps a lone point, which would otherwise match itself and be removed.
    if (ring.size() > 1 && same_point(c, ring.front(), ring.back())) ring.pop_back();
    return ring;
}

} // namespace

std::uint8_t unrepresentable_face(std::span<const double> coordinates,
                                  std::span<const std::size_t> triangles) {
    if (triangles.size() % 3 != 0) return 2;
    const std::size_t n = coordinates.size() / 2;
    bool flipped = false;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        kernel::Point2 p[3], q[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = triangles[t + k];
            if (i >= n) return 2;
            p[k] = point(coordinates, i);
            if (!std::isfinite(p[k][0]) || !std::isfinite(p[k][1])) return 2;
        }
        // Written as a negated comparison so that a zero area is refused along with a clockwise
        // triangle.
        if (!(kernel::adaptive::orient2d(p[0], p[1], p[2]) > 0)) return 2;
        for (int k = 0; k < 3; ++k) {
            // Stored through volatile: g++ 12 at -O2 was seen to fold the double-float-double
            // round trip away, and this test is about exactly that rounding.
            volatile float vx = static_cast<float>(p[k][0]);
            volatile float vy = static_cast<float>(p[k][1]);
            const float fx = vx, fy = vy;
            if (!std::isfinite(fx) || !std::isfinite(fy)) return 2;
            q[k] = {fx, fy};
        }
        // Two x values 16777216 and 16777217 become the same float, so a thin valid triangle
        // between them can collapse to zero area here. The loop goes on after a flip because a
        // malformed triangle further along must still give 2.
        if (!(kernel::adaptive::orient2d(q[0], q[1], q[2]) > 0)) flipped = true;
    }
    return flipped ? 1 : 0;
}

bool complete_cap(std::span<const std::size_t> triangles,
                  std::span<const std::vector<std::size_t>> rings,
                  std::span<const double> coordinates) {
    if (triangles.size() % 3 != 0) return false;
    std::set<std::pair<std::size_t, std::size_t>> boundary;
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::size_t a = ring[i], b = ring[(i + 1) % ring.size()];
            // Stored with the smaller index first, so the winding of a ring does not matter.
            boundary.insert({std::min(a, b), std::max(a, b)});
        }
    }
    // Without triangles the cap is complete only if there are no ring edges to cover.
    if (triangles.empty()) return boundary.empty();
    const std::size_t n = coordinates.size() / 2;
    // Directed uses of every edge.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> uses;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const std::size_t v[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        for (std::size_t i : v)
            if (i >= n) return false;
        if (!(kernel::adaptive::orient2d(point(coordinates, v[0]), point(coordinates, v[1]),
                                         point(coordinates, v[2])) > 0))
            return false;
        for (int k = 0; k < 3; ++k) ++uses[{v[k], v[(k + 1) % 3]}];
    }
    // For a square 0, 1, 2, 3 cut into (0, 1, 2) and (0, 2, 3), edge 0-1 is used once with no
    // reverse, while the diagonal is used as 2-0 and as 0-2. Two triangles on the same side of an
    // edge give a count of 2 and fail.
    for (const auto& [edge, count] : uses) {
        const auto [a, b] = edge;
        const auto reverse = uses.find({b, a});
        const std::size_t back = reverse == uses.end() ? 0 : reverse->second;
        if (boundary.contains({std::min(a, b), std::max(a, b)})) {
            if (count + back != 1) return false;
        } else if (count != 1 || back != 1) {
            return false;
        }
    }
    // The loop above only sees edges that some triangle has, so ring edges that no triangle
    // touches need this second pass.
    for (const auto& [a, b] : boundary) {
        if (!uses.contains({a, b}) && !uses.contains({b, a})) return false;
    }
    return true;
}

bool contains(std::span<const std::size_t> ring, std::span<const double> coordinates, double x,
              double y) {
    bool inside = false;
    const kernel::Point2 q{x, y};
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const kernel::Point2 pi = point(coordinates, ring[k]);
        const kernel::Point2 pj = point(coordinates, ring[(k + 1) % ring.size()]);
        // The strict comparison on both ends skips horizontal edges and counts a vertex lying
        // level with the point for only one of two edges that pass through it.
        if ((y < pi[1]) == (y < pj[1])) continue;
        // Counts only edges to the right of the point. In the counter-clockwise square from (0, 0)
        // to (2, 2), the point (1, 1) is left of the rising edge at x = 2, which toggles, while
        // the falling edge at x = 0 does not, so the result is inside.
        if ((pi[1] < pj[1]) == (kernel::adaptive::orient2d(pi, pj, q) > 0)) inside = !inside;
    }
    return inside;
}

std::optional<std::vector<std::size_t>>
recover_missing_boundaries(std::span<const double> coordinates,
                           std::span<const std::size_t> hole_starts,
                           std::span<const std::size_t> triangles) {
    if (hole_starts.empty()) return std::nullopt;
    const std::size_t count = coordinates.size() / 2;
    std::vector<std::vector<std::size_t>> rings;
    rings.reserve(hole_starts.size() + 1);
    std::size_t begin = 0;
    for (std::size_t r = 0; r <= hole_starts.size(); ++r) {
        // Clamping to the point count and to begin keeps every range valid. Hole starts that go
        // backwards give an empty ring, which the size test below refuses.
        const std::size_t end = r < hole_starts.size() ? std::min(hole_starts[r], count) : count;
        rings.push_back(ring_indices(coordinates, begin, std::max(begin, end)));
        begin = std::max(begin, end);
    }
    std::size_t distinct = 0;
    for (const auto& ring : rings) {
        if (ring.size() < 3) return std::nullopt;
        distinct += ring.size();
    }
    // Triangle count of a full triangulation with holes: a square with one square hole has 8
    // points and needs 8 + 2 - 2 = 8 triangles. Each ring has at least 3 points, so the
    // subtraction cannot wrap.
    const std::size_t expected = distinct + 2 * hole_starts.size() - 2;
    if (distinct > RECOVERY_VERTEX_LIMIT || triangles.size() / 3 >= expected ||
        unrepresentable_face(coordinates, triangles) != 1)
        return std::nullopt;
    if (complete_cap(triangles, rings, coordinates)) return std::nullopt;
    // The rebuild needs a constrained Delaunay triangulation over the rings, which the library
    // does not offer yet; until it does, the ear-clipping cap stands.
    return std::nullopt;
}

} // namespace tessik::geometry::cap
