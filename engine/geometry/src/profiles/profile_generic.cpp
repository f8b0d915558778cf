#include "profile_generic.hpp"

#include <cmath>

#include "kernel/adaptive.hpp"
#include "profile_cap.hpp"
#include "triangulation.hpp"
#include "triangulation/ear_clip.hpp"

namespace tessik::geometry::profile_generic {

namespace {

// Whether the ring has three or more distinct points and all of them lie exactly on one line.
// Fewer distinct points are the triangulator's own refusal, with its own text.
bool collinear_ring(std::span<const Vec2d> ring) {
    const auto differs = [](const Vec2d& a, const Vec2d& b) { return a.x != b.x || a.y != b.y; };
    const Vec2d* second = nullptr;
    bool third = false;
    for (const Vec2d& p : ring) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        if (!differs(p, ring[0])) continue;
        if (second == nullptr) {
            second = &p;
            continue;
        }
        if (kernel::adaptive::orient2d({ring[0].x, ring[0].y}, {second->x, second->y},
                                       {p.x, p.y}) != 0.0)
            return false;
        third = third || differs(p, *second);
    }
    return third;
}

} // namespace

Result<TriangulationOf<double>> triangulate_rings(std::span<const Vec2d> outer,
                                                  std::span<const std::vector<Vec2d>> holes) {
    if (outer.size() < 3) {
        return std::unexpected(
            Error(Error::InvalidProfile{"Profile must have at least 3 vertices"}));
    }
    // Such a ring encloses nothing: it would end as a cap without triangles and a product
    // without a word.
    if (collinear_ring(outer))
        return std::unexpected(Error::triangulation_failed(triangulation::ear_clip::COLLINEAR_TEXT));
    std::size_t total = outer.size();
    for (const auto& hole : holes) total += hole.size();
    TriangulationOf<double> out;
    out.points.reserve(total);
    std::vector<double> coordinates;
    coordinates.reserve(2 * total);
    std::vector<std::size_t> hole_starts;
    hole_starts.reserve(holes.size());
    const auto append = [&](std::span<const Vec2d> ring) {
        for (const Vec2d& p : ring) {
            out.points.push_back({p.x, p.y});
            coordinates.push_back(p.x);
            coordinates.push_back(p.y);
        }
    };
    append(outer);
    for (const auto& hole : holes) {
        hole_starts.push_back(out.points.size());
        append(hole);
    }
    auto indices = triangulation::safe_earcut(coordinates, hole_starts, 2);
    if (!indices) return std::unexpected(Error::triangulation_failed(std::move(indices.error())));
    out.indices = std::move(*indices);
    if (auto rebuilt = cap::recover_missing_boundaries(coordinates, hole_starts, out.indices)) {
        out.indices = std::move(*rebuilt);
    }
    return out;
}

} // namespace tessik::geometry::profile_generic
