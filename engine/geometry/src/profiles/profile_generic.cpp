#include "profile_generic.hpp"

#include "profile_cap.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::profile_generic {

Result<TriangulationOf<double>> triangulate_rings(std::span<const Vec2d> outer,
                                                  std::span<const std::vector<Vec2d>> holes) {
    if (outer.size() < 3) {
        return std::unexpected(
            Error(Error::InvalidProfile{"Profile must have at least 3 vertices"}));
    }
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
