// Face boundaries, fastener centres and fastener dimension chains. Corners are welded on the
// 0.1 mm grid of `weld_key`; the maps are ordered by key, so a result never depends on the
// order in which a hash happened to lay them out.
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_measure/vec.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <set>

namespace quovix::native_measure {
namespace {

using namespace vec;

// One step is 0.0001: 0.12344 gives 1234 and 0.12346 gives 1235. Values beyond the 64-bit range
// are pinned to its ends before the cast, which would otherwise be undefined, and NaN becomes 0 so
// that keys stay ordered.
std::int64_t grid(float c) {
    const double v = std::round(double(c) * 10000.0);
    if (std::isnan(v)) return 0;
    if (v >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

using Side = std::pair<WeldKey, WeldKey>;

// The closed loops of a face's boundary sides; an open or branching walk is dropped, and a
// walk that meets its previous corner twice (a side given twice) fails the whole face.
std::optional<std::vector<std::vector<WeldKey>>>
closed_loops(const std::map<WeldKey, std::vector<WeldKey>>& adjacency) {
    std::vector<std::vector<WeldKey>> loops;
    std::set<WeldKey> visited;
    for (const auto& [start, unused] : adjacency) {
        if (visited.contains(start)) continue;
        std::vector<WeldKey> loop;
        WeldKey current = start;
        std::optional<WeldKey> previous;
        bool abandoned = false;
        // Ends at the first corner already visited. If that is `start`, the loop has closed; if it
        // belongs to an earlier walk, the check after the loop drops this one.
        while (visited.insert(current).second) {
            loop.push_back(current);
            const auto found = adjacency.find(current);
            if (found == adjacency.end()) return std::nullopt;
            const std::vector<WeldKey>& next = found->second;
            // A corner on a simple boundary has exactly two neighbours. The corners of an
            // abandoned walk stay marked as visited, so they are not used to start another.
            if (next.size() != 2) {
                abandoned = true;
                break;
            }
            WeldKey step = next[0];
            // Go on to the neighbour the walk did not come from. At the start there is no previous
            // corner, so either direction would do and the first is taken.
            if (previous && *previous == next[0]) {
                if (next[1] == *previous) return std::nullopt;
                step = next[1];
            }
            previous = current;
            current = step;
        }
        if (!abandoned && current == start && loop.size() > 2) loops.push_back(std::move(loop));
    }
    return loops;
}

// Values sorted in total order and thinned: one closer than 1 mm to the last kept is dropped.
void sort_and_thin(std::vector<float>& values) {
    // The total order also places NaN, for which a plain less-than would break the ordering that
    // sorting relies on.
    std::ranges::stable_sort(values, [](float a, float b) { return std::strong_order(a, b) < 0; });
    std::vector<float> kept;
    for (float v : values)
        if (kept.empty() || !(std::abs(v - kept.back()) < 0.001f)) kept.push_back(v);
    values = std::move(kept);
}

} // namespace

WeldKey weld_key(const Vec3& v) {
    return {grid(v[0]), grid(v[1]), grid(v[2])};
}

std::optional<std::vector<Vec3>> face_perimeter(std::span<const Triangle> triangles, const Vec3& p,
                                                const Vec3& n) {
    // Refuses a zero or far too short normal. The distance test below measures true distance from
    // the plane only when `n` has unit length.
    if (length2(n) < 0.5f) return std::nullopt;
    std::map<WeldKey, Vec3> positions;
    std::map<Side, int> sides;
    for (const Triangle& t : triangles) {
        const bool coplanar = std::ranges::all_of(
            t, [&](const Vec3& v) { return std::abs(dot(v - p, n)) <= 0.001f; });
        if (!coplanar) continue;
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = t[k];
            const Vec3& b = t[(k + 1) % 3];
            const WeldKey ka = weld_key(a);
            const WeldKey kb = weld_key(b);
            positions[ka] = a;
            positions[kb] = b;
            // A side that welds to one corner (a sliver's) bounds nothing; counted, it would
            // give that corner a third neighbour and break the walk round the face.
            if (ka == kb) continue;
            // The smaller key goes first, so the two triangles that share a side count the same
            // entry although they run along it in opposite directions.
            ++sides[std::minmax(ka, kb)];
        }
    }
    std::map<WeldKey, std::vector<WeldKey>> adjacency;
    for (const auto& [side, count] : sides) {
        // A side used once lies on the boundary. In a square made of two triangles the diagonal
        // counts 2 and drops out, leaving four sides and two neighbours at each corner.
        if (count != 1) continue;
        adjacency[side.first].push_back(side.second);
        adjacency[side.second].push_back(side.first);
    }
    const auto loops = closed_loops(adjacency);
    if (!loops) return std::nullopt;

    std::vector<Vec3> best;
    float best_area = 0.0f;
    for (const std::vector<WeldKey>& loop : *loops) {
        std::vector<Vec3> corners;
        corners.reserve(loop.size());
        for (const WeldKey& key : loop) corners.push_back(positions.at(key));
        // The sum is twice the loop's signed area when `n` is a unit vector. The sign depends on
        // the walk's direction, and the factor does not matter for the comparison. Taking the
        // largest loop picks the outer boundary over the holes within it.
        float sum = 0.0f;
        for (std::size_t i = 0; i < corners.size(); ++i)
            sum += dot(n, cross(corners[i] - p, corners[(i + 1) % corners.size()] - p));
        const float area = std::abs(sum);
        if (area > best_area) {
            best_area = area;
            best = std::move(corners);
        }
    }
    if (best.empty()) return std::nullopt;

    const std::size_t k = best.size();
    std::vector<Vec3> kept;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& before = best[(i + k - 1) % k];
        const Vec3& after = best[(i + 1) % k];
        // Drops a corner where the direction turns by less than about 0.26 degrees, such as a mesh
        // vertex in the middle of a straight side.
        if (dot(unit(best[i] - before), unit(after - best[i])) < 0.99999f) kept.push_back(best[i]);
    }
    if (kept.size() < 3) return std::nullopt;
    return kept;
}

std::vector<Vec3> component_centers(std::span<const Triangle> triangles) {
    std::map<WeldKey, std::uint32_t> index;
    std::vector<Vec3> welded;
    std::vector<std::uint32_t> parent;
    const auto find = [&](std::uint32_t i) {
        while (parent[i] != i) {
            // Points each visited entry at its grandparent, which shortens the chain for later
            // searches.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    const auto unite = [&](std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[b] = a;
    };
    for (const Triangle& t : triangles) {
        std::array<std::uint32_t, 3> corner{};
        for (int k = 0; k < 3; ++k) {
            const auto [at, added] =
                index.try_emplace(weld_key(t[k]), static_cast<std::uint32_t>(welded.size()));
            if (added) {
                welded.push_back(t[k]);
                // A new corner starts as its own root, since its index equals its position in
                // `parent`.
                parent.push_back(at->second);
            }
            corner[k] = at->second;
        }
        // Two unions join all three corners, so triangles that share a welded corner end up in one
        // piece.
        unite(corner[0], corner[1]);
        unite(corner[0], corner[2]);
    }
    struct Piece {
        Vec3 min{}, max{};
        std::uint32_t count = 0;
    };
    std::map<std::uint32_t, Piece> pieces;
    for (std::uint32_t i = 0; i < welded.size(); ++i) {
        Piece& piece = pieces[find(i)];
        const Vec3& v = welded[i];
        if (piece.count == 0) piece.min = piece.max = v;
        for (int a = 0; a < 3; ++a) {
            piece.min[a] = std::min(piece.min[a], v[a]);
            piece.max[a] = std::max(piece.max[a], v[a]);
        }
        ++piece.count;
    }
    std::uint32_t most = 0;
    for (const auto& [root, piece] : pieces) most = std::max(most, piece.count);
    std::vector<Vec3> centres;
    // Drops single triangles and small fragments: if the largest piece has 200 welded corners,
    // another needs at least 30. The centre is that of the bounding box, so uneven meshing does
    // not shift it.
    for (const auto& [root, piece] : pieces)
        if (piece.count > 3 && float(piece.count) >= 0.15f * float(most))
            centres.push_back((piece.min + piece.max) * 0.5f);
    return centres;
}

Drawing bolt_dimensions(std::span<const Vec3> centres, const Vec3& p, const Vec3& n,
                        std::span<const Triangle> triangles) {
    Drawing drawing;
    if (centres.empty()) return drawing;
    std::vector<Vec3> projected;
    projected.reserve(centres.size());
    for (const Vec3& c : centres) projected.push_back(c - n * dot(c - p, n));
    // The helper axis must not be nearly parallel to `n`, or the cross product would be close to
    // zero.
    const Vec3 h = std::abs(n[0]) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = unit(cross(n, h));
    const Vec3 v = cross(n, u);
    Vec3 m{};
    for (const Vec3& c : projected) m = m + c;
    m = m * (1.0f / float(projected.size()));
    float sxx = 0, syy = 0, sxy = 0;
    for (const Vec3& c : projected) {
        const float x = dot(c - m, u);
        const float y = dot(c - m, v);
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    // The angle of the direction in which the centres spread most. For a row along `u`, sxy and
    // syy are 0 and the angle is 0; for a row along `v` the arctangent gives pi, so the angle is
    // pi / 2. The dimension chains thus follow the pattern and not the world axes.
    const float theta = 0.5f * std::atan2(2.0f * sxy, sxx - syy);
    const Vec3 a1 = u * std::cos(theta) + v * std::sin(theta);
    const Vec3 a2 = cross(n, a1);
    for (const Vec3& a : {a1, a2}) {
        std::vector<float> values;
        for (const Vec3& c : projected) values.push_back(dot(c - m, a));
        // Centres in the same row or column share a coordinate on this axis and merge into one
        // value.
        sort_and_thin(values);
        if (!triangles.empty()) {
            float low = std::numeric_limits<float>::infinity();
            float high = -low;
            for (const Triangle& t : triangles)
                for (const Vec3& corner : t) {
                    const float s = dot(corner - m, a);
                    low = std::min(low, s);
                    high = std::max(high, s);
                }
            // The outline's extent joins the chain at both ends: centres at 0 and 0.1 in a face
            // from -0.03 to 0.13 give 0.03, 0.1 and 0.03. The second thinning merges an edge that
            // nearly meets a centre.
            values.push_back(low);
            values.push_back(high);
            sort_and_thin(values);
        }
        // Both chains run through the mean point `m`. A single value has no partner and adds no
        // dimension.
        for (std::size_t i = 0; i + 1 < values.size(); ++i)
            drawing.dimension(m + a * values[i], m + a * values[i + 1], "");
    }
    return drawing;
}

} // namespace quovix::native_measure
