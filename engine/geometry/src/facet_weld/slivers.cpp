#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "facet_weld.hpp"
#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"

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

// Per edge: the triangles using it, the slivers having it as a longest edge, and its triangle
// sides as a chain through the sides' links (side 3t + k is the edge from corner k of t).
struct EdgeUse {
    std::uint32_t uses;
    std::uint32_t slivers;
    std::uint32_t head;
};

// The rounds without regions, one split each: the edge split is the smallest longest edge of a
// sliver that at most two triangles share. A round changes only the triangles on that edge, so the
// edges are indexed once and kept up to date: their sides find the triangles to split, and the
// triangles sit in a list whose order is the output's, a split triangle's halves in its place.
//
// Candidates wait in a min-heap, pushed whenever an edge becomes a sliver's longest edge; one
// that no sliver has any more is dropped when it comes up. So is one used by more than two
// triangles, for good: a split changes the use of no edge but the one split and the new
// midpoint's. False when no round split anything.
bool split_one_per_round(std::vector<V3>& welded, std::vector<Tri>& tris) {
    constexpr std::uint32_t END = std::numeric_limits<std::uint32_t>::max();
    // Sides and triangles are numbered in 32 bits: four billion sides are far beyond any mesh
    // this is asked to refine.
    if (tris.size() > (END - 1) / 3 - 2 * REFINE_ROUNDS) return false;
    // Only looked up: the cheap hash serves.
    FlatMap<EdgeKey, EdgeUse, MultiplyHash> edges;
    edges.reserve(3 * tris.size());
    const auto edge = [&](std::size_t a, std::size_t b) -> EdgeUse& {
        bool inserted = false;
        EdgeUse& e = edges.find_or_insert(key_of(a, b), inserted);
        if (inserted) e.head = END;
        return e;
    };
    std::vector<std::uint32_t> side_link(3 * tris.size(), END);
    std::vector<std::uint32_t> after(tris.size());
    for (std::size_t t = 0; t < tris.size(); ++t)
        after[t] = t + 1 < tris.size() ? std::uint32_t(t + 1) : END;
    std::vector<Edge> heap;
    const auto later = [](const Edge& x, const Edge& y) { return y < x; };
    const auto link = [&](std::uint32_t t) {
        const Tri w = tris[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            ++e.uses;
            side_link[3 * t + std::uint32_t(k)] = e.head;
            e.head = 3 * t + std::uint32_t(k);
        }
        longest_edges_of_sliver(welded, w, [&](const Edge& x) {
            if (edge(x.first, x.second).slivers++ != 0) return;
            heap.push_back(x);
            std::push_heap(heap.begin(), heap.end(), later);
        });
    };
    const auto unlink = [&](std::uint32_t t) {
        const Tri w = tris[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            --e.uses;
            const std::uint32_t side = 3 * t + std::uint32_t(k);
            std::uint32_t* at = &e.head;
            while (*at != side) at = &side_link[*at];
            *at = side_link[side];
        }
        longest_edges_of_sliver(welded, w,
                                [&](const Edge& x) { --edge(x.first, x.second).slivers; });
    };
    for (std::size_t t = 0; t < tris.size(); ++t) link(std::uint32_t(t));
    bool any = false;
    for (std::size_t round = 0; round < REFINE_ROUNDS && !tris.empty(); ++round) {
        while (!heap.empty()) {
            const EdgeUse& e = edge(heap.front().first, heap.front().second);
            if (e.slivers != 0 && e.uses <= 2) break;
            std::pop_heap(heap.begin(), heap.end(), later);
            heap.pop_back();
        }
        if (heap.empty()) break;
        const Edge e = heap.front();
        std::pop_heap(heap.begin(), heap.end(), later);
        heap.pop_back();
        std::array<std::uint32_t, 2> sides{};
        std::size_t owners = 0;
        for (std::uint32_t s = edge(e.first, e.second).head; s != END && owners < 2;
             s = side_link[s])
            sides[owners++] = s;
        const V3 a = welded[e.first];
        const V3 b = welded[e.second];
        const std::size_t m = welded.size();
        welded.push_back(
            {snap((a[0] + b[0]) * 0.5), snap((a[1] + b[1]) * 0.5), snap((a[2] + b[2]) * 0.5)});
        for (std::size_t i = 0; i < owners; ++i) {
            const std::uint32_t t = sides[i] / 3;
            const std::uint32_t side = sides[i] % 3;
            const Tri w = tris[t];
            const std::size_t u = w[side], v = w[(side + 1) % 3], o = w[(side + 2) % 3];
            unlink(t);
            const auto half = std::uint32_t(tris.size());
            tris[t] = {u, m, o};
            tris.push_back({m, v, o});
            side_link.resize(side_link.size() + 3, END);
            after.push_back(after[t]);
            after[t] = half;
            link(t);
            link(half);
        }
        any = true;
    }
    if (any) {
        std::vector<Tri> ordered;
        ordered.reserve(tris.size());
        for (std::uint32_t t = 0; t != END; t = after[t]) ordered.push_back(tris[t]);
        tris = std::move(ordered);
    }
    return any;
}

// The rounds within regions. A round visits, in ascending order, every longest edge of a sliver
// whose box meets a region (and that has no collapsed edge), and splits each that at most two
// triangles share, none of them split earlier in the round, with both its triangles; at most
// REGION_SPLIT_BUDGET splits in all. A split changes only the triangles on the edge split, so
// each triangle's candidate edges are worked out once, when it is made, and the edges' owners are
// kept up to date through their sides, as in the rounds without regions; the triangles sit in a
// list whose order is the output's, a split triangle's halves in its place. False when no round
// split anything.
bool split_in_regions(std::vector<V3>& welded, std::vector<Tri>& tris,
                      const std::vector<Region>& fine) {
    constexpr std::uint32_t END = std::numeric_limits<std::uint32_t>::max();
    // Sides and triangles are numbered in 32 bits, far beyond any mesh this is asked to refine.
    if (tris.size() > (END - 1) / 3 - 2 * REGION_SPLIT_BUDGET) return false;
    struct Candidates {
        std::array<Edge, 3> edges;
        std::uint8_t count = 0;
    };
    const auto candidates_of = [&](const Tri& w) {
        Candidates c;
        const Lengths l = lengths(welded[w[0]], welded[w[1]], welded[w[2]]);
        if (!is_sliver(l) || !meets(fine, welded[w[0]], welded[w[1]], welded[w[2]]) ||
            !(l.min > COLLAPSED_EDGE))
            return c;
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = w[k], b = w[(k + 1) % 3];
            if (std::fabs(dist(welded[a], welded[b]) - l.max) <= COLLAPSED_EDGE)
                c.edges[c.count++] = {std::min(a, b), std::max(a, b)};
        }
        return c;
    };
    // Only looked up: the cheap hash serves.
    FlatMap<EdgeKey, EdgeUse, MultiplyHash> edges;
    edges.reserve(3 * tris.size());
    const auto edge = [&](std::size_t a, std::size_t b) -> EdgeUse& {
        bool inserted = false;
        EdgeUse& e = edges.find_or_insert(key_of(a, b), inserted);
        if (inserted) e.head = END;
        return e;
    };
    std::vector<std::uint32_t> side_link(3 * tris.size(), END);
    std::vector<std::uint32_t> after(tris.size());
    std::vector<Candidates> candidates(tris.size());
    // The round (counted from 1) in which a triangle was last split; 0 for none.
    std::vector<std::uint32_t> split_in(tris.size(), 0);
    // The triangles that have candidate edges, and some that had them before a split: far fewer
    // than all on a large mesh, and a round visits only these.
    std::vector<std::uint32_t> pool;
    std::vector<std::uint8_t> pooled(tris.size(), 0);
    for (std::size_t t = 0; t < tris.size(); ++t)
        after[t] = t + 1 < tris.size() ? std::uint32_t(t + 1) : END;
    const auto link = [&](std::uint32_t t) {
        const Tri w = tris[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            ++e.uses;
            side_link[3 * t + std::uint32_t(k)] = e.head;
            e.head = 3 * t + std::uint32_t(k);
        }
        candidates[t] = candidates_of(w);
        if (candidates[t].count != 0 && !pooled[t]) {
            pooled[t] = 1;
            pool.push_back(t);
        }
    };
    const auto unlink = [&](std::uint32_t t) {
        const Tri w = tris[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            --e.uses;
            const std::uint32_t side = 3 * t + std::uint32_t(k);
            std::uint32_t* at = &e.head;
            while (*at != side) at = &side_link[*at];
            *at = side_link[side];
        }
    };
    for (std::size_t t = 0; t < tris.size(); ++t) link(std::uint32_t(t));

    struct Split {
        Edge edge;
        std::array<std::uint32_t, 2> sides;
        std::uint32_t owners;
    };
    std::vector<Edge> visit;
    std::vector<Split> scheduled;
    std::size_t total = 0;
    bool any_round = false;
    for (std::uint32_t round = 1; round <= REFINE_ROUNDS; ++round) {
        visit.clear();
        std::size_t kept = 0;
        for (const std::uint32_t t : pool) {
            const Candidates& c = candidates[t];
            if (c.count == 0) {
                pooled[t] = 0;
                continue;
            }
            pool[kept++] = t;
            visit.insert(visit.end(), c.edges.begin(), c.edges.begin() + c.count);
        }
        pool.resize(kept);
        std::sort(visit.begin(), visit.end());
        visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
        scheduled.clear();
        for (const Edge& e : visit) {
            if (total + scheduled.size() >= REGION_SPLIT_BUDGET) break;
            const EdgeUse& use = edge(e.first, e.second);
            if (use.uses > 2) continue;
            Split s{e, {}, 0};
            for (std::uint32_t side = use.head; side != END; side = side_link[side])
                s.sides[s.owners++] = side;
            // The sliver that lists the edge is one of its owners, so only an owner split
            // earlier in the round holds it back.
            const auto owner = [&](std::uint32_t i) { return s.sides[i] / 3; };
            bool taken = false;
            for (std::uint32_t i = 0; i < s.owners; ++i)
                taken = taken || split_in[owner(i)] == round;
            if (taken) continue;
            for (std::uint32_t i = 0; i < s.owners; ++i) split_in[owner(i)] = round;
            scheduled.push_back(s);
        }
        if (scheduled.empty()) break;
        any_round = true;
        // The midpoints are numbered in the order the edges were visited.
        const std::size_t first_midpoint = welded.size();
        for (const Split& s : scheduled) {
            const V3 a = welded[s.edge.first];
            const V3 b = welded[s.edge.second];
            welded.push_back(
                {snap((a[0] + b[0]) * 0.5), snap((a[1] + b[1]) * 0.5), snap((a[2] + b[2]) * 0.5)});
        }
        for (std::size_t i = 0; i < scheduled.size(); ++i) {
            const Split& s = scheduled[i];
            const std::size_t m = first_midpoint + i;
            for (std::uint32_t j = 0; j < s.owners; ++j) {
                const std::uint32_t t = s.sides[j] / 3;
                const std::uint32_t side = s.sides[j] % 3;
                const Tri w = tris[t];
                const std::size_t u = w[side], v = w[(side + 1) % 3], o = w[(side + 2) % 3];
                unlink(t);
                const auto half = std::uint32_t(tris.size());
                tris[t] = {u, m, o};
                tris.push_back({m, v, o});
                side_link.resize(side_link.size() + 3, END);
                candidates.emplace_back();
                split_in.push_back(round);
                pooled.push_back(0);
                after.push_back(after[t]);
                after[t] = half;
                link(t);
                link(half);
            }
        }
        total += scheduled.size();
        if (total >= REGION_SPLIT_BUDGET) break;
    }
    if (any_round) {
        std::vector<Tri> ordered;
        ordered.reserve(tris.size());
        for (std::uint32_t t = 0; t != END; t = after[t]) ordered.push_back(tris[t]);
        tris = std::move(ordered);
    }
    return any_round;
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
    // Only looked up; the ids follow first use. Room for one position per triangle, twice what
    // a closed mesh has, however many unwelded corners list them: one per corner made the table
    // several times the positions, on a large host the biggest block of its cut.
    FlatMap<std::array<std::int64_t, 3>, std::size_t, MultiplyHash> ids;
    ids.reserve(std::min(n, mesh.indices.size() / 3 + 16));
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
        if (!split_in_regions(welded, tris, fine)) return std::nullopt;
    }

    Mesh out;
    out.origin = mesh.origin;
    out.placement = mesh.placement;
    out.object_bounds = mesh.object_bounds;
    out.in_rtc_frame = mesh.in_rtc_frame;
    out.positions.resize(9 * tris.size());
    out.normals.resize(9 * tris.size());
    out.indices.resize(3 * tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const Tri& t = tris[i];
        const V3 &a = welded[t[0]], &b = welded[t[1]], &c = welded[t[2]];
        const V3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        V3 nrm{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double n2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
        if (n2 == 0.0)
            nrm = {0, 0, 1};
        else
            nrm = {nrm[0] / std::sqrt(n2), nrm[1] / std::sqrt(n2), nrm[2] / std::sqrt(n2)};
        float* position = out.positions.data() + 9 * i;
        float* normal = out.normals.data() + 9 * i;
        const std::array<const V3*, 3> corners{&a, &b, &c};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                position[3 * j + k] = float((*corners[j])[k]);
                normal[3 * j + k] = float(nrm[k]);
            }
        const auto k = static_cast<std::uint32_t>(3 * i);
        out.indices[3 * i] = k;
        out.indices[3 * i + 1] = k + 1;
        out.indices[3 * i + 2] = k + 2;
    }
    return out;
}

} // namespace tessik::geometry::facet_weld
