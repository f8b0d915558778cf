#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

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

// Both ends in one word: `SplitMesh::fits` keeps every vertex number within 32 bits.
using EdgeKey = std::uint64_t;

EdgeKey key_of(std::size_t a, std::size_t b) {
    return (std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b));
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

constexpr std::uint32_t END = std::numeric_limits<std::uint32_t>::max();

// A triangle's longest edges, when it is a sliver within the regions.
struct Candidates {
    std::array<Edge, 3> edges;
    std::uint8_t count = 0;
};

// One scheduled split of a round within regions.
struct Split {
    Edge edge;
    std::array<std::uint32_t, 2> sides;
    std::uint32_t owners;
};

// A mesh welded for refinement, its points' numbers in its triangles.
struct Welded {
    std::vector<V3> points;
    std::vector<Tri> tris;
};

template <class T>
std::size_t room(const std::vector<T>& list) {
    return list.capacity() * sizeof(T);
}

// Past this, the lists of one phase of a pass go back when it ends, as they always did: the
// weld's and the splits' lists are never needed at once, and keeping both for a large mesh
// raised its peak.
constexpr std::size_t KEPT_PHASE_BYTES = std::size_t{4} << 20;

// The working lists of one refinement, kept from pass to pass: a pass over a rim makes tables
// and lists of several hundred kilobytes, and with freed pages handed back at once each pass
// brought all of them in again page by page, over a third of the refinement's time. Only their
// room is kept, under a bound; every pass empties what it uses before it starts, and the edge
// and weld tables are only looked up, so their size changes no answer.
struct Scratch {
    // The splits' edge table, side links, list order, candidates and rounds.
    struct SplitLists {
        FlatMap<EdgeKey, EdgeUse, MultiplyHash> edges;
        std::vector<std::uint32_t> link, after;
        std::vector<Tri> ordered;
        std::vector<Candidates> candidates;
        std::vector<std::uint32_t> split_in, pool;
        std::vector<std::uint8_t> pooled;
        std::vector<Edge> visit;
        std::vector<Split> scheduled;
        std::size_t bytes() const {
            return edges.bytes() + room(link) + room(after) + room(ordered) + room(candidates) +
                   room(split_in) + room(pool) + room(pooled) + room(visit) + room(scheduled);
        }
    } split;
    // The weld's table and numbers, and the corner soup a pass welds again.
    struct WeldLists {
        FlatMap<std::array<std::int64_t, 3>, std::size_t, MultiplyHash> ids;
        std::vector<std::size_t> remap;
        std::vector<std::uint32_t> number;
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
        std::size_t bytes() const {
            return ids.bytes() + room(remap) + room(number) + room(positions) + room(indices);
        }
    } weld;
    // The lists of the welded mesh a pass has replaced, for the next weld to fill.
    Welded spare;

    void after_split() {
        if (split.bytes() > KEPT_PHASE_BYTES) split = {};
    }
    void after_weld() {
        if (weld.bytes() > KEPT_PHASE_BYTES) weld = {};
    }
    void keep_spare(Welded&& w) {
        if (room(w.points) + room(w.tris) <= KEPT_PHASE_BYTES) spare = std::move(w);
    }
};

// The triangles of the split rounds. A split changes only the triangles on the edge split, so
// the edges are indexed once and kept up to date: their sides find the triangles to split, and
// the triangles sit in a list whose order is the output's, a split triangle's halves in its
// place. Sides and triangles are numbered in 32 bits, far beyond any mesh this is asked to
// refine (`fits` says whether a mesh and its splits do).
class SplitMesh {
public:
    // Room for the edges of a closed mesh, three halves of its triangles, and the four new
    // edges of each split, for up to `splits` splits but no more than one per triangle; a mesh
    // that shares fewer edges, or splits more, grows the table.
    SplitMesh(std::vector<Tri>& tris, std::size_t splits, Scratch& scratch)
        : tris_(tris), edges_(scratch.split.edges), link_(scratch.split.link),
          after_(scratch.split.after), ordered_(scratch.split.ordered) {
        edges_.clear();
        link_.assign(3 * tris.size(), END);
        after_.resize(tris.size());
        edges_.reserve(3 * tris.size() / 2 + 4 * std::min(splits, tris.size()) + 16);
        for (std::size_t t = 0; t < tris.size(); ++t)
            after_[t] = t + 1 < tris.size() ? std::uint32_t(t + 1) : END;
    }

    static bool fits(std::size_t triangles, std::size_t points, std::size_t splits) {
        return triangles <= (END - 1) / 3 - 2 * splits && points <= END - splits;
    }

    // Only looked up: the cheap hash serves.
    EdgeUse& edge(std::size_t a, std::size_t b) {
        bool inserted = false;
        EdgeUse& e = edges_.find_or_insert(key_of(a, b), inserted);
        if (inserted) e.head = END;
        return e;
    }
    // Up to two sides of the edge (a, b), their number in `count`.
    std::array<std::uint32_t, 2> sides(std::size_t a, std::size_t b, std::uint32_t& count) {
        std::array<std::uint32_t, 2> out{};
        count = 0;
        for (std::uint32_t s = edge(a, b).head; s != END && count < 2; s = link_[s])
            out[count++] = s;
        return out;
    }

    // Enters or takes out the sides of triangle t.
    void add_sides(std::uint32_t t) {
        const Tri& w = tris_[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            ++e.uses;
            link_[3 * t + std::uint32_t(k)] = e.head;
            e.head = 3 * t + std::uint32_t(k);
        }
    }
    void remove_sides(std::uint32_t t) {
        const Tri& w = tris_[t];
        for (int k = 0; k < 3; ++k) {
            EdgeUse& e = edge(w[k], w[(k + 1) % 3]);
            --e.uses;
            const std::uint32_t side = 3 * t + std::uint32_t(k);
            std::uint32_t* at = &e.head;
            while (*at != side) at = &link_[*at];
            *at = link_[side];
        }
    }

    // Splits the triangle of `side` (its sides already taken out) at the new vertex m on that
    // side: the triangle becomes the half from the side's start, and the other half, returned,
    // follows it in the list. Neither half's sides are entered.
    std::uint32_t split(std::uint32_t side, std::size_t m) {
        const std::uint32_t t = side / 3, k = side % 3;
        const Tri w = tris_[t];
        const auto half = std::uint32_t(tris_.size());
        tris_[t] = {w[k], m, w[(k + 2) % 3]};
        tris_.push_back({m, w[(k + 1) % 3], w[(k + 2) % 3]});
        link_.resize(link_.size() + 3, END);
        after_.push_back(after_[t]);
        after_[t] = half;
        return half;
    }

    // The triangles in the list's order.
    void put_in_order() {
        ordered_.clear();
        ordered_.reserve(tris_.size());
        for (std::uint32_t t = 0; t != END; t = after_[t]) ordered_.push_back(tris_[t]);
        tris_.swap(ordered_);
    }

private:
    std::vector<Tri>& tris_;
    FlatMap<EdgeKey, EdgeUse, MultiplyHash>& edges_;
    std::vector<std::uint32_t>& link_;
    std::vector<std::uint32_t>& after_;
    std::vector<Tri>& ordered_;
};

// The midpoint of the edge (a, b) on the 2^-16 grid, appended; its index.
std::size_t add_midpoint(std::vector<V3>& welded, std::size_t a, std::size_t b) {
    const V3 p = welded[a], q = welded[b];
    welded.push_back(
        {snap((p[0] + q[0]) * 0.5), snap((p[1] + q[1]) * 0.5), snap((p[2] + q[2]) * 0.5)});
    return welded.size() - 1;
}

// The rounds without regions, one split each: the edge split is the smallest longest edge of a
// sliver that at most two triangles share.
//
// Candidates wait in a min-heap, pushed whenever an edge becomes a sliver's longest edge; one
// that no sliver has any more is dropped when it comes up. So is one used by more than two
// triangles, for good: a split changes the use of no edge but the one split and the new
// midpoint's. False when no round split anything.
bool split_one_per_round(std::vector<V3>& welded, std::vector<Tri>& tris, Scratch& scratch) {
    if (!SplitMesh::fits(tris.size(), welded.size(), REFINE_ROUNDS)) return false;
    SplitMesh mesh(tris, REFINE_ROUNDS, scratch);
    std::vector<Edge> heap;
    const auto later = [](const Edge& x, const Edge& y) { return y < x; };
    const auto link = [&](std::uint32_t t) {
        mesh.add_sides(t);
        longest_edges_of_sliver(welded, tris[t], [&](const Edge& x) {
            if (mesh.edge(x.first, x.second).slivers++ != 0) return;
            heap.push_back(x);
            std::push_heap(heap.begin(), heap.end(), later);
        });
    };
    const auto unlink = [&](std::uint32_t t) {
        mesh.remove_sides(t);
        longest_edges_of_sliver(welded, tris[t],
                                [&](const Edge& x) { --mesh.edge(x.first, x.second).slivers; });
    };
    for (std::size_t t = 0; t < tris.size(); ++t) link(std::uint32_t(t));
    bool any = false;
    for (std::size_t round = 0; round < REFINE_ROUNDS && !tris.empty(); ++round) {
        while (!heap.empty()) {
            const EdgeUse& e = mesh.edge(heap.front().first, heap.front().second);
            if (e.slivers != 0 && e.uses <= 2) break;
            std::pop_heap(heap.begin(), heap.end(), later);
            heap.pop_back();
        }
        if (heap.empty()) break;
        const Edge e = heap.front();
        std::pop_heap(heap.begin(), heap.end(), later);
        heap.pop_back();
        std::uint32_t owners = 0;
        const std::array<std::uint32_t, 2> sides = mesh.sides(e.first, e.second, owners);
        const std::size_t m = add_midpoint(welded, e.first, e.second);
        for (std::uint32_t i = 0; i < owners; ++i) {
            const std::uint32_t t = sides[i] / 3;
            unlink(t);
            const std::uint32_t half = mesh.split(sides[i], m);
            link(t);
            link(half);
        }
        any = true;
    }
    if (any) mesh.put_in_order();
    return any;
}

// The rounds within regions. A round visits, in ascending order, every longest edge of a sliver
// whose box meets a region (and that has no collapsed edge), and splits each that at most two
// triangles share, none of them split earlier in the round, with both its triangles; at most
// REGION_SPLIT_BUDGET splits in all. Each triangle's candidate edges are worked out once, when
// it is made. False when no round split anything.
bool split_in_regions(std::vector<V3>& welded, std::vector<Tri>& tris,
                      const std::vector<Region>& fine, Scratch& scratch) {
    if (!SplitMesh::fits(tris.size(), welded.size(), REGION_SPLIT_BUDGET)) return false;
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
    SplitMesh mesh(tris, REGION_SPLIT_BUDGET, scratch);
    std::vector<Candidates>& candidates = scratch.split.candidates;
    candidates.assign(tris.size(), Candidates{});
    // The round (counted from 1) in which a triangle was last split; 0 for none.
    std::vector<std::uint32_t>& split_in = scratch.split.split_in;
    split_in.assign(tris.size(), 0);
    // The triangles that have candidate edges, and some that had them before a split: far fewer
    // than all on a large mesh, and a round visits only these.
    std::vector<std::uint32_t>& pool = scratch.split.pool;
    pool.clear();
    std::vector<std::uint8_t>& pooled = scratch.split.pooled;
    pooled.assign(tris.size(), 0);
    const auto link = [&](std::uint32_t t) {
        mesh.add_sides(t);
        candidates[t] = candidates_of(tris[t]);
        if (candidates[t].count != 0 && !pooled[t]) {
            pooled[t] = 1;
            pool.push_back(t);
        }
    };
    for (std::size_t t = 0; t < tris.size(); ++t) link(std::uint32_t(t));

    std::vector<Edge>& visit = scratch.split.visit;
    std::vector<Split>& scheduled = scratch.split.scheduled;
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
            if (mesh.edge(e.first, e.second).uses > 2) continue;
            Split s{e, {}, 0};
            s.sides = mesh.sides(e.first, e.second, s.owners);
            // The sliver that lists the edge is one of its owners, so only an owner split
            // earlier in the round holds it back.
            bool taken = false;
            for (std::uint32_t i = 0; i < s.owners; ++i)
                taken = taken || split_in[s.sides[i] / 3] == round;
            if (taken) continue;
            for (std::uint32_t i = 0; i < s.owners; ++i) split_in[s.sides[i] / 3] = round;
            scheduled.push_back(s);
        }
        if (scheduled.empty()) break;
        any_round = true;
        // The midpoints are numbered in the order the edges were visited.
        const std::size_t first_midpoint = welded.size();
        for (const Split& s : scheduled) add_midpoint(welded, s.edge.first, s.edge.second);
        for (std::size_t i = 0; i < scheduled.size(); ++i) {
            const Split& s = scheduled[i];
            for (std::uint32_t j = 0; j < s.owners; ++j) {
                const std::uint32_t t = s.sides[j] / 3;
                mesh.remove_sides(t);
                const std::uint32_t half = mesh.split(s.sides[j], first_midpoint + i);
                candidates.emplace_back();
                split_in.push_back(round);
                pooled.push_back(0);
                link(t);
                link(half);
            }
        }
        total += scheduled.size();
        if (total >= REGION_SPLIT_BUDGET) break;
    }
    if (any_round) mesh.put_in_order();
    return any_round;
}

// The regions padded for the prescan (coarse) and for the slivers themselves (fine).
struct Padded {
    std::vector<Region> fine, coarse;
};

std::optional<Padded> padded_regions(const std::optional<std::vector<Region>>& regions) {
    if (!regions) return std::nullopt;
    return Padded{padded(*regions, FINE_PAD), padded(*regions, COARSE_PAD)};
}

// Absent when the refinement has nothing to do: no sliver, within the regions when there are any.
// The weld of the corners `positions` (three a corner) and the triangles `indices` (three
// corner numbers a triangle).
std::optional<Welded> welded_for_refinement(std::span<const float> positions,
                                            std::span<const std::uint32_t> indices,
                                            const std::optional<Padded>& regions,
                                            Scratch& scratch) {
    if (positions.size() < 9 || indices.size() < 6) return std::nullopt;
    const std::size_t n = positions.size() / 3;
    const auto source = [&](std::uint32_t v) {
        return V3{double(positions[3 * std::size_t(v)]), double(positions[3 * std::size_t(v) + 1]),
                  double(positions[3 * std::size_t(v) + 2])};
    };
    const auto usable = [&](std::size_t t) {
        return indices[t] < n && indices[t + 1] < n && indices[t + 2] < n;
    };

    // A loose prescan on the source coordinates spares the weld for meshes without slivers.
    bool candidate = false;
    for (std::size_t t = 0; t + 2 < indices.size() && !candidate; t += 3) {
        if (!usable(t)) continue;
        const V3 a = source(indices[t]), b = source(indices[t + 1]), c = source(indices[t + 2]);
        const Lengths l = lengths(a, b, c);
        const bool loose = l.min - FINE_PAD <= COLLAPSED_EDGE ||
                           l.max + FINE_PAD > SLIVER_EDGE_RATIO * (l.min - FINE_PAD);
        candidate = loose && (!regions || meets(regions->coarse, a, b, c));
    }
    if (!candidate) return std::nullopt;

    Welded w = std::move(scratch.spare);
    w.points.clear();
    w.tris.clear();
    std::vector<V3>& welded = w.points;
    std::vector<std::size_t>& remap = scratch.weld.remap;
    remap.resize(n);
    // Only looked up; the ids follow first use. Room for one position per triangle, twice what
    // a closed mesh has, however many unwelded corners list them: one per corner made the table
    // several times the positions, on a large host the biggest block of its cut.
    auto& ids = scratch.weld.ids;
    ids.clear();
    ids.reserve(std::min(n, indices.size() / 3 + 16));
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
    std::vector<Tri>& tris = w.tris;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (!usable(t)) continue;
        const Tri x{remap[indices[t]], remap[indices[t + 1]], remap[indices[t + 2]]};
        if (x[0] == x[1] || x[1] == x[2] || x[2] == x[0]) continue;
        tris.push_back(x);
    }
    if (tris.empty()) return std::nullopt;

    const auto sliver_in_region = [&](const Tri& t) {
        const Lengths l = lengths(welded[t[0]], welded[t[1]], welded[t[2]]);
        return is_sliver(l) &&
               (!regions || meets(regions->fine, welded[t[0]], welded[t[1]], welded[t[2]]));
    };
    if (std::none_of(tris.begin(), tris.end(), sliver_in_region)) return std::nullopt;
    return w;
}

// What `welded_for_refinement` gives on `soup_of(·, w.points, w.tris)`, without the soup: the
// soup's corners are the points rounded to floats, met in the triangles' order, and welding
// each point once, numbered by the first corner at it, finds the same cells in the same order
// and keeps the same first positions. The soup had every corner looked up on the weld grid, and
// its normals made.
std::optional<Welded> rewelded(const Welded& w, const std::optional<Padded>& regions,
                               Scratch& scratch) {
    // The soup's nine coordinates and six indices.
    if (w.tris.size() < 2) return std::nullopt;
    constexpr std::uint32_t UNNUMBERED = END;
    std::vector<std::uint32_t>& number = scratch.weld.number;
    number.assign(w.points.size(), UNNUMBERED);
    std::vector<float>& positions = scratch.weld.positions;
    std::vector<std::uint32_t>& indices = scratch.weld.indices;
    positions.clear();
    indices.clear();
    positions.reserve(3 * w.points.size());
    indices.reserve(3 * w.tris.size());
    for (const Tri& t : w.tris)
        for (const std::size_t p : t) {
            std::uint32_t& n = number[p];
            if (n == UNNUMBERED) {
                n = static_cast<std::uint32_t>(positions.size() / 3);
                for (int k = 0; k < 3; ++k) positions.push_back(float(w.points[p][k]));
            }
            indices.push_back(n);
        }
    return welded_for_refinement(positions, indices, regions, scratch);
}

// The unindexed soup of the triangles, with flat normals, carrying the mesh's frame.
Mesh soup_of(const Mesh& mesh, const std::vector<V3>& welded, const std::vector<Tri>& tris) {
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

bool split_welded(Welded& w, const std::optional<Padded>& regions, Scratch& scratch) {
    const bool split = regions ? split_in_regions(w.points, w.tris, regions->fine, scratch)
                               : split_one_per_round(w.points, w.tris, scratch);
    scratch.after_split();
    return split;
}

} // namespace

std::optional<Mesh>
refine_high_aspect_slivers_impl(const Mesh& mesh, const std::optional<std::vector<Region>>& regions,
                                bool split) {
    const std::optional<Padded> boxes = padded_regions(regions);
    Scratch scratch;
    std::optional<Welded> w = welded_for_refinement(mesh.positions, mesh.indices, boxes, scratch);
    if (!w) return std::nullopt;
    if (split && !split_welded(*w, boxes, scratch)) return std::nullopt;
    return soup_of(mesh, w->points, w->tris);
}

std::optional<Refinement>
refine_high_aspect_slivers_with_plain(const Mesh& mesh,
                                      const std::optional<std::vector<Region>>& regions) {
    return refine_high_aspect_slivers_repeated(mesh, regions, 1);
}

std::optional<Refinement>
refine_high_aspect_slivers_repeated(const Mesh& mesh,
                                    const std::optional<std::vector<Region>>& regions, int passes) {
    const std::optional<Padded> boxes = padded_regions(regions);
    Scratch scratch;
    std::optional<Welded> w = welded_for_refinement(mesh.positions, mesh.indices, boxes, scratch);
    scratch.after_weld();
    if (!w) return std::nullopt;
    // A sliver within the regions is a sliver, so the welded soup without regions is this one:
    // the same weld, kept before the splits change the triangles (they only add points).
    const std::vector<Tri> before = w->tris;
    if (!split_welded(*w, boxes, scratch)) return std::nullopt;
    Mesh plain = soup_of(mesh, w->points, before);
    for (int pass = 1; pass < passes; ++pass) {
        std::optional<Welded> again = rewelded(*w, boxes, scratch);
        scratch.after_weld();
        if (!again || !split_welded(*again, boxes, scratch) || again->tris.size() == w->tris.size())
            break;
        scratch.keep_spare(std::move(*w));
        w = std::move(again);
    }
    return Refinement{soup_of(mesh, w->points, w->tris), std::move(plain)};
}

} // namespace tessik::geometry::facet_weld
