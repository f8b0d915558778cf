/*
 * Slices a triangle mesh with a plane and turns the cut into a 2D ring that can be cleaned and
 * measured. Each crossed triangle gives one segment, and segments are chained where their end
 * points match bit for bit, so the crossing on a shared edge has to come out identical for both of
 * its triangles. The walk takes no notice of direction, which is why the ring's orientation is
 * settled separately, in the area step.
 */
#include "router/voids/prism_cut/profile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "cdt.hpp"
#include "router/voids/prism_cut/ptri.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using Bits = PointBits;

// The low bits of the product depend on nothing but the low bits of the key, so they are shifted
// out and the better mixed ones above them choose the bucket.
struct EdgeKeyHash {
    std::size_t operator()(std::uint64_t k) const noexcept {
        return static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ull) >> 13);
    }
};

} // namespace

std::optional<Ring> cross_section_ring(std::span<const Vec3d> points,
                                       std::span<const std::array<std::uint32_t, 3>> triangles,
                                       Vec3d d, double t, Vec3d u, Vec3d v) {
    std::unordered_map<std::uint64_t, Vec3d, EdgeKeyHash> cache;
    const auto crossing = [&](std::uint32_t i, std::uint32_t j) {
        if (j < i) std::swap(i, j);
        const std::uint64_t key = (std::uint64_t{i} << 32) | j;
        const auto found = cache.find(key);
        if (found != cache.end()) return found->second;
        const double ei = dot(points[i], d) - t;
        const double ej = dot(points[j], d) - t;
        // Signed distances to the plane give the fraction along the edge: ei = -1 and ej = 3 give
        // s = -1 / -4 = 0.25. The ends lie on different sides, so the divisor is not zero.
        const double s = ei / (ei - ej);
        const Vec3d p = points[i] + (points[j] - points[i]) * s;
        cache.emplace(key, p);
        return p;
    };
    std::vector<std::array<Vec3d, 2>> segments;
    for (const auto& tri : triangles) {
        if (tri[0] >= points.size() || tri[1] >= points.size() || tri[2] >= points.size())
            return std::nullopt;
        Vec3d found[3];
        int count = 0;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = tri[e], b = tri[(e + 1) % 3];
            // A corner exactly on the plane counts as below it. Going round three corners the side
            // changes either twice or not at all, so a triangle gives one segment or none, and one
            // lying in the plane gives none.
            if ((t < dot(points[a], d)) != (t < dot(points[b], d))) found[count++] = crossing(a, b);
        }
        if (count == 2) segments.push_back({found[0], found[1]});
    }
    if (segments.size() < 3) return std::nullopt;
    // Each segment is listed under both of its ends, so the walk can enter it from either side.
    std::map<Bits, std::vector<std::pair<std::size_t, Vec3d>>> adjacency;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        adjacency[bits_of(segments[s][0])].push_back({s, segments[s][1]});
        adjacency[bits_of(segments[s][1])].push_back({s, segments[s][0]});
    }
    // std::map orders the bit triples, so its first key is the smallest start point.
    const Bits start_key = adjacency.begin()->first;
    // The patterns compare as unsigned integers, so negative coordinates sort after positive ones.
    // The start does not depend on the order of the triangles, but it need not be the
    // geometrically lowest point.
    Vec3d current{std::bit_cast<double>(start_key[0]), std::bit_cast<double>(start_key[1]),
                  std::bit_cast<double>(start_key[2])};
    std::vector<bool> walked(segments.size(), false);
    std::vector<Vec3d> loop;
    loop.push_back(current);
    std::size_t walked_count = 0;
    for (;;) {
        auto& list = adjacency[bits_of(current)];
        const std::pair<std::size_t, Vec3d>* next = nullptr;
        for (const auto& entry : list)
            if (!walked[entry.first]) {
                next = &entry;
                break;
            }
        if (next == nullptr) break;
        walked[next->first] = true;
        ++walked_count;
        current = next->second;
        if (bits_of(current) == start_key) break;
        loop.push_back(current);
        // The loop holds one point more than the segments walked, so it outgrows their number only
        // when all are used up without returning to the start: an open chain. Four segments that
        // do close give four points.
        if (loop.size() > segments.size()) return std::nullopt;
    }
    // Segments left over belong to another loop or to a branch, and one ring cannot represent
    // them.
    if (walked_count != segments.size()) return std::nullopt;
    Ring ring;
    ring.reserve(loop.size());
    for (const Vec3d& p : loop) ring.push_back({dot(p, u), dot(p, v)});
    return ring;
}

void simplify_collinear(Ring& ring, double tolerance) {
    if (ring.size() < 4) return;
    bool removed = true;
    while (removed && ring.size() > 3) {
        removed = false;
        std::size_t i = 0;
        while (i < ring.size() && ring.size() > 3) {
            const std::size_t n = ring.size();
            const Vec2d prev = ring[(i + n - 1) % n];
            const Vec2d next = ring[(i + 1) % n];
            const Vec2d t = next - prev;
            const double l = std::sqrt(t.x * t.x + t.y * t.y);
            // Neighbours that coincide span no chord to measure against, so the point between them
            // stays.
            if (l > 1e-12) {
                const Vec2d rel = ring[i] - prev;
                const double distance = std::fabs(cross(t, rel)) / l;
                const double f = (t.x * rel.x + t.y * rel.y) / (l * l);
                // For neighbours (0, 0) and (10, 0), the point (5, 0.001) has distance 0.001 and f
                // = 0.5. A point beyond either end of the chord is the tip of a spike and is kept.
                if (distance <= tolerance && f >= 0.0 && f <= 1.0) {
                    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
                    removed = true;
                    // The index stays put, since the next point has moved into this place and has
                    // a new neighbour. Removals also change the chords of earlier points, hence
                    // the repeated passes.
                    continue;
                }
            }
            ++i;
        }
    }
}

std::optional<double> ccw_area(Ring& ring) {
    if (ring.size() <= 1) return std::nullopt;
    const auto same = [](Vec2d a, Vec2d b) {
        return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9;
    };
    Ring kept;
    kept.reserve(ring.size());
    for (const Vec2d& p : ring)
        if (kept.empty() || !same(kept.back(), p)) kept.push_back(p);
    while (kept.size() > 1 && same(kept.back(), kept.front())) kept.pop_back();
    ring = std::move(kept);
    if (ring.size() < 3) return std::nullopt;
    double twice = 0.0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        twice += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
    // The shoelace sum is negative for a clockwise ring: (0,0), (0,1), (1,1), (1,0) gives -2, so
    // it is reversed and its area is 1.
    if (twice < 0.0) std::reverse(ring.begin(), ring.end());
    const double area = std::fabs(twice) / 2.0;
    // Written as a negated comparison so that a NaN area is refused too. The caller's ring has
    // already been changed by then.
    if (!(area >= 1e-8)) return std::nullopt;
    return area;
}

std::optional<Vec2d> ring_interior(const Ring& ring) {
    const auto tri = cdt::triangulate_constrained(ring, {});
    if (!tri) return std::nullopt;
    double best = 0.0;
    std::optional<Vec2d> found;
    for (std::size_t t = 0; t + 2 < tri->indices.size(); t += 3) {
        const Vec2d a = tri->points[tri->indices[t]];
        const Vec2d b = tri->points[tri->indices[t + 1]];
        const Vec2d c = tri->points[tri->indices[t + 2]];
        const double area = std::fabs(cross(b - a, c - a));
        // The value compared is twice the area, which ranks triangles equally well. Starting from
        // zero with a strict comparison passes over flat triangles, so a ring made of nothing else
        // has no interior point.
        if (area > best) {
            best = area;
            found = Vec2d{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
        }
    }
    return found;
}

} // namespace tessik::geometry::router::voids::prism_cut
