/*
 * Sums area-weighted normals and offsets into one plane, then appends each nearby corner's
 * projection to `proposals`. Welded positions are only read, so patches sharing a vertex each add
 * their own proposal.
 */
#include "facet_weld/fit.hpp"

#include <cmath>
#include <set>

#include "facet_weld.hpp"

namespace tessik::geometry::facet_weld::fit {

void project_component(std::span<const Facet> facets, std::span<const std::size_t> patch,
                       const Vec3& r, std::span<const Vec3> welded, const Vec3& o,
                       Proposals& proposals) {
    if (patch.size() < 2) return;
    Vec3 n{0, 0, 0};
    double w = 0.0, d = 0.0;
    for (const std::size_t t : patch) {
        const Facet& f = facets[t];
        // Negating normal and offset together keeps the same plane; without it, opposite normals
        // would cancel in the sum.
        const double s =
            f.normal[0] * r[0] + f.normal[1] * r[1] + f.normal[2] * r[2] < 0.0 ? -1.0 : 1.0;
        for (int k = 0; k < 3; ++k) n[k] += f.weight * s * f.normal[k];
        w += f.weight;
        d += f.weight * s * f.offset;
    }
    const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (w <= 0.0 || n2 == 0.0) return;
    const double len = std::sqrt(n2);
    const Vec3 m{n[0] / len, n[1] / len, n[2] / len};
    // Dividing by the normal's length also removes the weights: two unit-weight facets facing +z
    // at 1 and 1.0001 sum to 2.0001 over length 2, giving 1.00005.
    const double offset = d / len;
    std::set<std::size_t> visited;
    for (const std::size_t t : patch) {
        for (const std::size_t id : facets[t].vertices) {
            if (!visited.insert(id).second) continue;
            const Vec3 q{welded[id][0] - o[0], welded[id][1] - o[1], welded[id][2] - o[2]};
            const double e = m[0] * q[0] + m[1] * q[1] + m[2] * q[2] - offset;
            if (std::fabs(e) > MAX_MOVE) continue;
            proposals[id].push_back(
                {q[0] - e * m[0] + o[0], q[1] - e * m[1] + o[1], q[2] - e * m[2] + o[2]});
        }
    }
}

} // namespace tessik::geometry::facet_weld::fit
