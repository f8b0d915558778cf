#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "tessik/geometry/facet_weld.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/math/saturating.hpp"

namespace tessik::geometry::facet_weld {
namespace {

using V3 = std::array<double, 3>;
using Tri = std::array<std::size_t, 3>;
using Edge = std::pair<std::size_t, std::size_t>;

constexpr double FINE_PAD = 0.0004;
constexpr double COARSE_PAD = 0.0008;

double dist(const V3& a, const V3& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

struct Lengths {
    double min, max;
};

Lengths lengths(const V3& a, const V3& b, const V3& c) {
    const double ab = dist(a, b), bc = dist(b, c), ca = dist(c, a);
    return {std::fmin(ab, std::fmin(bc, ca)), std::fmax(ab, std::fmax(bc, ca))};
}

bool is_sliver(const Lengths& l) {
    return l.min <= COLLAPSED_EDGE || l.max / l.min > SLIVER_EDGE_RATIO;
}

bool meets(const std::vector<Region>& boxes, const V3& a, const V3& b, const V3& c) {
    for (const Region& r : boxes) {
        bool hit = true;
        for (int k = 0; k < 3; ++k) {
            const double lo = std::fmin(a[k], std::fmin(b[k], c[k]));
            const double hi = std::fmax(a[k], std::fmax(b[k], c[k]));
            hit = hit && lo <= r.max[k] && hi >= r.min[k];
        }
        if (hit) return true;
    }
    return false;
}

std::vector<Region> padded(const std::vector<Region>& regions, double pad) {
    std::vector<Region> out = regions;
    for (Region& r : out)
        for (int k = 0; k < 3; ++k) {
            r.min[k] -= pad;
            r.max[k] += pad;
        }
    return out;
}

double snap(double v) {
    return std::round(v * 65536.0) / 65536.0;
}

using EdgeKey = std::array<std::size_t, 2>;

EdgeKey key_of(std::size_t a, std::size_t b) {
    return {std::min(a, b), std::max(a, b)};
}

// The edges of a sliver that are its longest, within COLLAPSED_EDGE; none for other triangles.
template <class F>
void longest_edges_of_sliver(const std::vector<V3>& welded, const Tri& w, F&& f) {
    const Lengths l = lengths(welded[w[0]], welded[w[1]], welded[w[2]]);
    if (!is_sliver(l)) return;
    for (int k = 0; k < 3; ++k) {
        const std::size_t a = w[k], b = w[(k + 1) % 3];
        if (std::fabs(dist(welded[a], welded[b]) - l.max) <= COLLAPSED_EDGE)
            f(Edge{std::min(a, b), std::max(a, b)});
    }
}

// The rounds without regions, one split each: the edge split is the smallest longest edge of a
// sliver that at most two triangles share. Both that set of edges and the edge use counts change
// only around the split, so they are kept up to date instead of rebuilt per round. False when no
// round split anything.
bool split_one_per_round(std::vector<V3>& welded, std::vector<Tri>& tris) {
    FlatMap<EdgeKey, std::uint32_t> uses;
    uses.reserve(3 * tris.size());
    std::map<Edge, std::uint32_t> candidates; // edge -> slivers having it as longest edge
    const auto enter = [&](const Tri& w, int step) {
        for (int k = 0; k < 3; ++k) uses[key_of(w[k], w[(k + 1) % 3])] += std::uint32_t(step);
        longest_edges_of_sliver(welded, w, [&](const Edge& e) {
            const auto it = candidates.try_emplace(e, 0).first;
            it->second += std::uint32_t(step);
            if (it->second == 0) candidates.erase(it);
        });
    };
    for (const Tri& w : tris) enter(w, 1);
    bool any = false;
    for (std::size_t round = 0; round < REFINE_ROUNDS && !tris.empty(); ++round) {
        const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
            const std::uint32_t* n = uses.find(key_of(c.first.first, c.first.second));
            return n != nullptr && *n <= 2;
        });
        if (chosen == candidates.end()) break;
        const Edge e = chosen->first;
        const V3 a = welded[e.first];
        const V3 b = welded[e.second];
        const std::size_t m = welded.size();
        welded.push_back(
            {snap((a[0] + b[0]) * 0.5), snap((a[1] + b[1]) * 0.5), snap((a[2] + b[2]) * 0.5)});
        std::vector<Tri> next;
        next.reserve(tris.size() + 2);
        for (const Tri& w : tris) {
            int side = -1;
            for (int k = 0; k < 3 && side < 0; ++k)
                if (key_of(w[k], w[(k + 1) % 3]) == EdgeKey{e.first, e.second}) side = k;
            if (side < 0) {
                next.push_back(w);
                continue;
            }
            const std::size_t u = w[side], v = w[(side + 1) % 3], o = w[(side + 2) % 3];
            enter(w, -1);
            next.push_back({u, m, o});
            next.push_back({m, v, o});
            enter(next[next.size() - 2], 1);
            enter(next.back(), 1);
        }
        tris = std::move(next);
        any = true;
    }
    return any;
}

} // namespace

std::optional<Mesh>
refine_high_aspect_slivers_impl(const Mesh& mesh, const std::optional<std::vector<Region>>& regions,
                                bool split) {
    if (mesh.positions.size() < 9 || mesh.indices.size() < 6) return std::nullopt;
    const std::size_t n = mesh.positions.size() / 3;
    std::vector<Region> fine, coarse;
    if (regions) {
        fine = padded(*regions, FINE_PAD);
        coarse = padded(*regions, COARSE_PAD);
    }
    const auto source = [&](std::uint32_t v) {
        return V3{double(mesh.positions[3 * std::size_t(v)]),
                  double(mesh.positions[3 * std::size_t(v) + 1]),
                  double(mesh.positions[3 * std::size_t(v) + 2])};
    };
    const auto usable = [&](std::size_t t) {
        return mesh.indices[t] < n && mesh.indices[t + 1] < n && mesh.indices[t + 2] < n;
    };

    // A loose prescan on the source coordinates spares the weld for meshes without slivers.
    bool candidate = false;
    for (std::size_t t = 0; t + 2 < mesh.indices.size() && !candidate; t += 3) {
        if (!usable(t)) continue;
        const V3 a = source(mesh.indices[t]), b = source(mesh.indices[t + 1]),
                 c = source(mesh.indices[t + 2]);
        const Lengths l = lengths(a, b, c);
        const bool loose = l.min - FINE_PAD <= COLLAPSED_EDGE ||
                           l.max + FINE_PAD > SLIVER_EDGE_RATIO * (l.min - FINE_PAD);
        candidate = loose && (!regions || meets(coarse, a, b, c));
    }
    if (!candidate) return std::nullopt;

    std::vector<V3> welded;
    std::vector<std::size_t> remap(n);
    FlatMap<std::array<std::int64_t, 3>, std::size_t> ids;
    ids.reserve(n);
    for (std::size_t v = 0; v < n; ++v) {
        const V3 p = source(std::uint32_t(v));
        bool inserted;
        std::size_t& id = ids.find_or_insert({math::round_to_i64(p[0] / WELD_CELL),
                                              math::round_to_i64(p[1] / WELD_CELL),
                                              math::round_to_i64(p[2] / WELD_CELL)},
                                             inserted);
        if (inserted) {
            id = welded.size();
            welded.push_back(p);
        }
        remap[v] = id;
    }
    std::vector<Tri> tris;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!usable(t)) continue;
        const Tri w{remap[mesh.indices[t]], remap[mesh.indices[t + 1]], remap[mesh.indices[t + 2]]};
        if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) continue;
        tris.push_back(w);
    }
    if (tris.empty()) return std::nullopt;

    const auto sliver_in_region = [&](const Tri& t) {
        const Lengths l = lengths(welded[t[0]], welded[t[1]], welded[t[2]]);
        return is_sliver(l) && (!regions || meets(fine, welded[t[0]], welded[t[1]], welded[t[2]]));
    };
    if (std::none_of(tris.begin(), tris.end(), sliver_in_region)) return std::nullopt;

    if (split && !regions) {
        if (!split_one_per_round(welded, tris)) return std::nullopt;
    } else if (split) {
        // Only regions reach here: without them one split a round is made above.
        std::size_t total = 0;
        bool any_round = false;
        std::vector<Edge> candidates;
        std::vector<std::vector<std::size_t>> owners_of;
        for (std::size_t round = 0; round < REFINE_ROUNDS; ++round) {
            // Only an edge that is the longest edge of a sliver (in its region) can be
            // scheduled, and the others never mark a triangle: visiting just those edges, in
            // ascending order, schedules what a visit of every edge would.
            candidates.clear();
            for (const Tri& w : tris) {
                const Lengths l = lengths(welded[w[0]], welded[w[1]], welded[w[2]]);
                if (!is_sliver(l)) continue;
                if (!meets(fine, welded[w[0]], welded[w[1]], welded[w[2]]) ||
                    !(l.min > COLLAPSED_EDGE))
                    continue;
                for (int k = 0; k < 3; ++k) {
                    const std::size_t a = w[k], b = w[(k + 1) % 3];
                    if (std::fabs(dist(welded[a], welded[b]) - l.max) <= COLLAPSED_EDGE)
                        candidates.push_back({std::min(a, b), std::max(a, b)});
                }
            }
            if (tris.empty()) break;
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            // The owners of each candidate edge, in triangle order.
            FlatMap<std::array<std::size_t, 2>, std::uint32_t> slot;
            slot.reserve(candidates.size());
            for (std::size_t c = 0; c < candidates.size(); ++c)
                slot[{candidates[c].first, candidates[c].second}] = static_cast<std::uint32_t>(c);
            owners_of.assign(candidates.size(), {});
            for (std::size_t t = 0; t < tris.size(); ++t)
                for (int k = 0; k < 3; ++k) {
                    const std::size_t a = tris[t][k], b = tris[t][(k + 1) % 3];
                    const std::array<std::size_t, 2> key{std::min(a, b), std::max(a, b)};
                    if (const std::uint32_t* c = slot.find(key)) owners_of[*c].push_back(t);
                }
            std::set<std::size_t> marked;
            std::vector<Edge> scheduled;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const Edge& edge = candidates[c];
                const std::vector<std::size_t>& owners = owners_of[c];
                if (total + scheduled.size() >= REGION_SPLIT_BUDGET) break;
                if (owners.size() > 2) continue;
                if (std::any_of(owners.begin(), owners.end(),
                                [&](std::size_t t) { return marked.contains(t); }))
                    continue;
                const double edge_len = dist(welded[edge.first], welded[edge.second]);
                for (const std::size_t t : owners) {
                    const Tri& w = tris[t];
                    const Lengths l = lengths(welded[w[0]], welded[w[1]], welded[w[2]]);
                    if (!is_sliver(l)) continue;
                    if (!meets(fine, welded[w[0]], welded[w[1]], welded[w[2]]) ||
                        !(l.min > COLLAPSED_EDGE))
                        continue;
                    if (!(std::fabs(edge_len - l.max) <= COLLAPSED_EDGE)) continue;
                    scheduled.push_back(edge);
                    marked.insert(owners.begin(), owners.end());
                    break;
                }
            }
            if (scheduled.empty()) break;
            any_round = true;
            std::map<Edge, std::size_t> midpoints;
            for (const Edge& e : scheduled) {
                const V3& a = welded[e.first];
                const V3& b = welded[e.second];
                midpoints[e] = welded.size();
                welded.push_back({snap((a[0] + b[0]) * 0.5), snap((a[1] + b[1]) * 0.5),
                                  snap((a[2] + b[2]) * 0.5)});
            }
            std::vector<Tri> next;
            next.reserve(tris.size() + 2 * scheduled.size());
            for (std::size_t t = 0; t < tris.size(); ++t) {
                if (!marked.contains(t)) {
                    next.push_back(tris[t]);
                    continue;
                }
                const Tri& w = tris[t];
                for (int k = 0; k < 3; ++k) {
                    const std::size_t u = w[k], v = w[(k + 1) % 3], o = w[(k + 2) % 3];
                    const auto it = midpoints.find({std::min(u, v), std::max(u, v)});
                    if (it == midpoints.end()) continue;
                    next.push_back({u, it->second, o});
                    next.push_back({it->second, v, o});
                    break;
                }
            }
            tris = std::move(next);
            total += scheduled.size();
            if (total >= REGION_SPLIT_BUDGET) break;
        }
        if (!any_round) return std::nullopt;
    }

    Mesh out;
    out.origin = mesh.origin;
    out.placement = mesh.placement;
    out.object_bounds = mesh.object_bounds;
    out.in_rtc_frame = mesh.in_rtc_frame;
    out.positions.reserve(9 * tris.size());
    out.normals.reserve(9 * tris.size());
    out.indices.reserve(3 * tris.size());
    for (const Tri& t : tris) {
        const V3 &a = welded[t[0]], &b = welded[t[1]], &c = welded[t[2]];
        const V3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        V3 nrm{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double n2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
        if (n2 == 0.0)
            nrm = {0, 0, 1};
        else
            nrm = {nrm[0] / std::sqrt(n2), nrm[1] / std::sqrt(n2), nrm[2] / std::sqrt(n2)};
        const auto k = static_cast<std::uint32_t>(out.vertex_count());
        for (const V3* p : {&a, &b, &c}) {
            for (int i = 0; i < 3; ++i) out.positions.push_back(float((*p)[i]));
            for (int i = 0; i < 3; ++i) out.normals.push_back(float(nrm[i]));
        }
        out.indices.insert(out.indices.end(), {k, k + 1, k + 2});
    }
    return out;
}

} // namespace tessik::geometry::facet_weld
