/*
 * Indexes the undirected edges of a triangle soup and answers two exact questions about edges and
 * points. Edges::create files each triangle side under a direction-free key with up to two
 * incidences, while running flags and a count of half-used edges decide closedness. is_arris reads
 * one finished record; on_segment needs only points. Degenerate triangles still enter the index,
 * but they keep the soup from counting as closed.
 */
#include "kernel/plane_weld/finite.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/adaptive.hpp"
#include "tessik/geometry/kernel/budget/incidence_work.hpp"

namespace tessik::geometry::kernel::plane_weld::finite {

namespace {

bool finite3(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Finite corners and a non-zero exact orientation in the xy, xz or yz projection.
bool non_degenerate(const Tri& t) {
    for (const Point3& p : t)
        if (!finite3(p)) return false;
    // The three signed areas are the components of the triangle's normal. A triangle parallel to
    // an axis plane reads zero in two projections and still has area; only three zeros mean
    // collinear corners.
    constexpr int KEPT[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& [u, v] : KEPT)
        if (adaptive::orient2d({t[0][u], t[0][v]}, {t[1][u], t[1][v]}, {t[2][u], t[2][v]}) != 0.0)
            return true;
    return false;
}

} // namespace

std::optional<Edges> Edges::create(std::span<const Tri> triangles) {
    Edges out;
    bool non_degenerate_soup = true, consistent = true;
    // Edges with exactly one incidence so far. A third use leaves this count alone, so that case
    // has to clear consistent itself.
    std::ptrdiff_t open = 0;
    for (const Tri& t : triangles) {
        if (budget::incidence_work::spend(7)) return std::nullopt;
        if (non_degenerate_soup) non_degenerate_soup = non_degenerate(t);
        for (int i = 0; i < 3; ++i) {
            const Point3& s = t[i];
            const Point3& e = t[(i + 1) % 3];
            const RawKey ks = canonical_bits(s), ke = canonical_bits(e);
            // Corners with one key give a side without length or direction; such a triangle has
            // already cleared non_degenerate_soup.
            if (ks == ke) continue;
            const bool forward = ks < ke;
            const EdgeKey key = forward ? EdgeKey{ks, ke} : EdgeKey{ke, ks};
            auto [it, inserted] = out.index.try_emplace(key);
            Edge& edge = it->second;
            if (inserted) {
                const Point3 cs = {s[0] + 0.0, s[1] + 0.0, s[2] + 0.0};
                const Point3 ce = {e[0] + 0.0, e[1] + 0.0, e[2] + 0.0};
                out.edges.emplace_back(forward ? cs : ce, forward ? ce : cs);
                edge.start = s;
                edge.end = e;
            }
            const Incidence incidence{t[(i + 2) % 3], forward};
            if (!edge.second) {
                if (!edge.first) {
                    edge.first = incidence;
                    ++open;
                } else {
                    edge.second = incidence;
                    --open;
                    // Neighbours with matching orientation run their shared edge in opposite
                    // directions: if one goes A to B with A the smaller key (forward true), the
                    // other must go B to A (false).
                    if (edge.first->forward == forward) consistent = false;
                }
            } else {
                edge.overused = true;
                consistent = false;
            }
        }
    }
    out.closed = non_degenerate_soup && open == 0 && consistent && !out.edges.empty();
    return out;
}

bool is_arris(const Edge& e) {
    if (!e.first || !e.second || e.first->forward == e.second->forward || e.overused) return false;
    if (!finite3(e.start) || !finite3(e.end) || !finite3(e.first->opposite) ||
        !finite3(e.second->opposite))
        return false;
    const double o = adaptive::orient3d(e.start, e.end, e.first->opposite, e.second->opposite);
    return std::isfinite(o) && o != 0.0;
}

bool on_segment(const Point3& s0, const Point3& s1, const Point3& p) {
    // Collinearity alone would accept points beyond the ends. The negated comparison also rejects
    // a NaN coordinate of p.
    for (int k = 0; k < 3; ++k)
        if (!(p[k] >= std::min(s0[k], s1[k]) && p[k] <= std::max(s0[k], s1[k]))) return false;
    constexpr int KEPT[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& [u, v] : KEPT) {
        if (adaptive::orient2d({s0[u], s0[v]}, {s1[u], s1[v]}, {p[u], p[v]}) != 0.0) return false;
    }
    return true;
}

} // namespace tessik::geometry::kernel::plane_weld::finite
