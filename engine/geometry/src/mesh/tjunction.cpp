#include "mesh/tjunction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>
#include <optional>
#include <span>

#include "kernel/adaptive.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::mesh::tjunction {
namespace {

using V3 = std::array<double, 3>;
using Bits3 = std::array<std::uint32_t, 3>;
using Bits4 = std::array<std::uint32_t, 4>; // padded for hashing

V3 at(const Mesh& m, std::uint32_t v) {
    return {double(m.positions[3 * std::size_t(v)]), double(m.positions[3 * std::size_t(v) + 1]),
            double(m.positions[3 * std::size_t(v) + 2])};
}
Bits3 bits_of(const Mesh& m, std::uint32_t v) {
    const float* p = m.positions.data() + 3 * std::size_t(v);
    return {std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
            std::bit_cast<std::uint32_t>(p[2])};
}
V3 from_bits(const Bits3& b) {
    return {double(std::bit_cast<float>(b[0])), double(std::bit_cast<float>(b[1])),
            double(std::bit_cast<float>(b[2]))};
}
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len(const V3& a) { return std::sqrt(dot(a, a)); }

// The squared lengths of a triangle's sides and of its cross product, from which its measure
// below is taken.
struct ThinParts {
    double side2[3];
    double cross2;
};
ThinParts thin_parts(const V3& p0, const V3& p1, const V3& p2) {
    const V3 u = sub(p1, p0), w = sub(p2, p0), v = sub(p2, p1);
    const V3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return {{dot(u, u), dot(w, w), dot(v, v)}, dot(n, n)};
}

// (longest edge length, height of the opposite corner over it).
std::pair<double, double> thin_measure(const ThinParts& t) {
    const double longest =
        std::fmax(std::sqrt(t.side2[0]), std::fmax(std::sqrt(t.side2[1]), std::sqrt(t.side2[2])));
    return {longest, std::sqrt(t.cross2) / longest};
}
std::pair<double, double> thin_measure(const V3& p0, const V3& p1, const V3& p2) {
    return thin_measure(thin_parts(p0, p1, p2));
}

// Whether the triangle's height over its longest side is surely at least `tolerance`, from the
// squares alone: the measure rounds its two roots and one quotient, so a height squared past the
// tolerance's by a margin far above those roundings is at least the tolerance measured. Most
// triangles are no slivers, and this spares them four roots and a division.
bool surely_not_thin(const ThinParts& t, double tolerance) {
    const double longest2 = std::max({t.side2[0], t.side2[1], t.side2[2]});
    return std::isfinite(longest2) && std::isfinite(t.cross2) && longest2 > 0x1p-600 &&
           tolerance > 0x1p-200 && tolerance < 0x1p200 &&
           t.cross2 > tolerance * tolerance * longest2 * (1.0 + 0x1p-40);
}

EdgeBits key_of(const Bits3& a, const Bits3& b, bool& swapped) {
    swapped = b < a;
    const Bits3& lo = swapped ? b : a;
    const Bits3& hi = swapped ? a : b;
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

} // namespace

EdgeBits edge_key(const Mesh& mesh, std::uint32_t a, std::uint32_t b, bool* swapped) {
    bool s;
    const EdgeBits k = key_of(bits_of(mesh, a), bits_of(mesh, b), s);
    if (swapped) *swapped = s;
    return k;
}

bool exact_collinear(const V3& a, const V3& b, const V3& c) {
    for (const V3* p : {&a, &b, &c})
        for (const double x : *p)
            if (!std::isfinite(x)) return false;
    static constexpr int PLANES[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pl : PLANES) {
        const double o = kernel::adaptive::orient2d({a[pl[0]], a[pl[1]]}, {b[pl[0]], b[pl[1]]},
                                                    {c[pl[0]], c[pl[1]]});
        if (o != 0.0) return false;
    }
    return true;
}

bool emit(Mesh& mesh, const LongEdges& used, const std::array<std::uint32_t, 3>& tri,
          std::uint32_t depth, std::uint8_t mode, std::vector<std::uint32_t>& out,
          double tolerance) {
    const auto append = [&] {
        for (const std::uint32_t v : tri) out.push_back(v);
    };
    if (depth > 3) {
        append();
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t h = tri[i], l = tri[(i + 1) % 3], m = tri[(i + 2) % 3];
        bool h_is_upper = false;
        const std::span<const Apex> edge = used.find(edge_key(mesh, h, l, &h_is_upper));
        if (edge.empty()) continue;
        std::vector<const Apex*> chain;
        for (const Apex& a : edge) chain.push_back(&a);
        if (h_is_upper) std::reverse(chain.begin(), chain.end());
        const std::uint32_t lower_v = h_is_upper ? l : h, upper_v = h_is_upper ? h : l;
        const V3 pm = at(mesh, m);
        if (mode == SplitExact) {
            const bool own = std::all_of(chain.begin(), chain.end(), [&](const Apex* a) {
                return a->lower == lower_v && a->upper == upper_v;
            });
            if (!own || !std::isfinite(pm[0]) || !std::isfinite(pm[1]) || !std::isfinite(pm[2]))
                continue;
        }
        std::vector<V3> points{at(mesh, h)};
        for (const Apex* a : chain) points.push_back(from_bits(a->position_bits));
        points.push_back(at(mesh, l));
        bool fan_ok = true;
        for (std::size_t k = 0; k + 1 < points.size() && fan_ok; ++k) {
            const auto [longest, height] = thin_measure(pm, points[k], points[k + 1]);
            fan_ok = longest > 0.0 && height >= tolerance;
        }
        if (!fan_ok) continue;

        const bool own_vertices = mode == SplitExact || mesh.normals.size() != mesh.positions.size();
        std::vector<std::uint32_t> fan{h};
        for (const Apex* a : chain) {
            if (own_vertices || (a->lower == lower_v && a->upper == upper_v)) {
                fan.push_back(a->apex);
                continue;
            }
            // The same edge in space with other vertices: a vertex of this side's own, with the
            // normal interpolated along this edge.
            const float* nl = mesh.normals.data() + 3 * std::size_t(lower_v);
            const float* nu = mesh.normals.data() + 3 * std::size_t(upper_v);
            V3 n{double(nl[0]) + a->t * (double(nu[0]) - double(nl[0])),
                 double(nl[1]) + a->t * (double(nu[1]) - double(nl[1])),
                 double(nl[2]) + a->t * (double(nu[2]) - double(nl[2]))};
            const double nlen = len(n);
            if (nlen > 1e-12) n = {n[0] / nlen, n[1] / nlen, n[2] / nlen};
            else n = {double(nl[0]), double(nl[1]), double(nl[2])};
            const auto index = static_cast<std::uint32_t>(mesh.vertex_count());
            for (int c = 0; c < 3; ++c)
                mesh.positions.push_back(std::bit_cast<float>(a->position_bits[c]));
            for (int c = 0; c < 3; ++c) mesh.normals.push_back(float(n[c]));
            fan.push_back(index);
        }
        fan.push_back(l);
        for (std::size_t k = 0; k + 1 < fan.size(); ++k)
            emit(mesh, used, {fan[k], fan[k + 1], m}, depth + 1, mode, out, tolerance);
        return true;
    }
    append();
    return false;
}

namespace {

// The long edge of a sliver and the apex it puts on it; none when the sliver splits nothing
// (its apex is within `e` of an end, or does not fall between the ends).
struct SliverApex {
    EdgeBits key;
    Apex apex;
};
std::optional<SliverApex> sliver_apex(const Mesh& mesh, const std::array<std::uint32_t, 3>& s,
                                      double e) {
    const V3 p[3] = {at(mesh, s[0]), at(mesh, s[1]), at(mesh, s[2])};
    const double d01 = len(sub(p[1], p[0])), d12 = len(sub(p[2], p[1])),
                 d20 = len(sub(p[0], p[2]));
    int a, b, apex;
    if (d20 > d01 && d20 > d12) a = 2, b = 0, apex = 1;
    else if (d12 > d01) a = 1, b = 2, apex = 0;
    else a = 0, b = 1, apex = 2;
    if (e > len(sub(p[apex], p[a])) || e > len(sub(p[apex], p[b]))) return std::nullopt;
    bool swapped = false;
    const EdgeBits key = edge_key(mesh, s[a], s[b], &swapped);
    const std::uint32_t lo = swapped ? s[b] : s[a], up = swapped ? s[a] : s[b];
    const V3 pl = at(mesh, lo), pu = at(mesh, up);
    const V3 d = sub(pu, pl);
    const double t = dot(sub(p[apex], pl), d) / dot(d, d);
    if (!(t > 0.0 && t < 1.0)) return std::nullopt;
    return SliverApex{key, Apex{t, bits_of(mesh, s[apex]), lo, up, s[apex], false}};
}

// The long edges of the slivers, each with its apexes ordered along it from the lower end; of
// apexes at one position the first sliver's is kept. Built by counting, not by a table: a key
// per sliver, sorted, then the apexes placed in sliver order into one array.
LongEdges long_edges_of(const Mesh& mesh, const std::vector<std::array<std::uint32_t, 3>>& slivers,
                        double e) {
    LongEdges edges;
    edges.keys.reserve(slivers.size());
    for (const auto& s : slivers)
        if (const auto found = sliver_apex(mesh, s, e)) edges.keys.push_back(found->key);
    std::sort(edges.keys.begin(), edges.keys.end());
    edges.keys.erase(std::unique(edges.keys.begin(), edges.keys.end()), edges.keys.end());
    const std::size_t count = edges.keys.size();
    const auto edge_of = [&](const EdgeBits& key) {
        return std::size_t(std::lower_bound(edges.keys.begin(), edges.keys.end(), key) -
                           edges.keys.begin());
    };
    edges.offsets.assign(count + 1, 0);
    for (const auto& s : slivers)
        if (const auto found = sliver_apex(mesh, s, e)) ++edges.offsets[edge_of(found->key) + 1];
    for (std::size_t k = 0; k < count; ++k) edges.offsets[k + 1] += edges.offsets[k];
    edges.apexes.resize(edges.offsets[count]);
    {
        std::vector<std::uint32_t> next(edges.offsets.begin(), edges.offsets.end() - 1);
        for (const auto& s : slivers)
            if (const auto found = sliver_apex(mesh, s, e))
                edges.apexes[next[edge_of(found->key)]++] = found->apex;
    }
    // Along the edge, then by position; equal positions have equal parameters, so they end up
    // side by side with the first sliver's first (the sort is stable).
    const auto along = [](const Apex& x, const Apex& y) {
        const auto c = std::strong_order(x.t, y.t);
        if (c != 0) return c < 0;
        return x.position_bits < y.position_bits;
    };
    const auto same_place = [](const Apex& x, const Apex& y) {
        return x.position_bits == y.position_bits;
    };
    std::uint32_t write = 0, begin = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t end = edges.offsets[k + 1];
        const auto first = edges.apexes.begin() + begin, last = edges.apexes.begin() + end;
        if (end - begin > 1) std::stable_sort(first, last, along);
        const auto kept = std::unique(first, last, same_place);
        edges.offsets[k] = write;
        write = static_cast<std::uint32_t>(std::move(first, kept, edges.apexes.begin() + write) -
                                           edges.apexes.begin());
        begin = end;
    }
    edges.offsets[count] = write;
    edges.apexes.resize(write);
    return edges;
}

// Point p of edge k's chain: its lower end, its apexes in order, its upper end.
Bits3 chain_point(const LongEdges& edges, std::size_t k, std::size_t p) {
    const EdgeBits& key = edges.keys[k];
    const std::size_t n = edges.offsets[k + 1] - edges.offsets[k];
    if (p == 0) return {key[0], key[1], key[2]};
    if (p == n + 1) return {key[3], key[4], key[5]};
    return edges.apexes[edges.offsets[k] + p - 1].position_bits;
}

// The distinct keys of the edges the repair asks about, each a slot: every span of a long edge's
// chain (j from 0 to the apex count) and the long edge itself (j one past). A slot names the
// first (edge, j) that had its key and rebuilds the key from it, so it takes 8 bytes however
// many long edges share it, where a table of keys took 32.
class ChainEdgeTable {
public:
    static constexpr std::size_t NONE = SIZE_MAX;

    explicit ChainEdgeTable(const LongEdges& edges) : edges_(edges) {
        const std::size_t queries = edges.apexes.size() + 2 * edges.size();
        std::size_t size = 16;
        while (size * 7 / 10 < queries) size *= 2;
        slots_.assign(size, EMPTY);
        for (std::size_t k = 0; k < edges.size(); ++k)
            for (std::size_t j = 0; j <= spans(k); ++j) {
                const EdgeBits key = key_at(k, j);
                std::size_t i = start(key);
                while (slots_[i] != EMPTY && key_of_slot(i) != key) i = (i + 1) & (size - 1);
                if (slots_[i] == EMPTY) slots_[i] = (std::uint64_t(k) << 32) | j;
            }
        supported.assign(size, 0);
    }

    // The slot of `key`, NONE when the repair never asks about it.
    std::size_t find(const EdgeBits& key) const {
        for (std::size_t i = start(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == EMPTY) return NONE;
            if (key_of_slot(i) == key) return i;
        }
    }
    // The slot of span j of edge k (j = spans(k): the long edge itself).
    std::size_t at(std::size_t k, std::size_t j) const { return find(key_at(k, j)); }
    std::size_t spans(std::size_t k) const {
        return edges_.offsets[k + 1] - edges_.offsets[k] + 1;
    }

    // Per slot: a kept triangle has the edge, or the long edge is itself split.
    std::vector<std::uint8_t> supported;

private:
    static constexpr std::uint64_t EMPTY = UINT64_MAX;

    EdgeBits key_at(std::size_t k, std::size_t j) const {
        if (j == spans(k)) return edges_.keys[k];
        bool swapped;
        return key_of(chain_point(edges_, k, j), chain_point(edges_, k, j + 1), swapped);
    }
    EdgeBits key_of_slot(std::size_t i) const {
        return key_at(std::size_t(slots_[i] >> 32), std::size_t(slots_[i] & 0xFFFFFFFFu));
    }
    std::size_t start(const EdgeBits& key) const {
        std::uint64_t w[3];
        std::memcpy(w, key.data(), sizeof w);
        return static_cast<std::size_t>(hash_words(w, 3)) & (slots_.size() - 1);
    }

    const LongEdges& edges_;
    std::vector<std::uint64_t> slots_;
};

} // namespace

void split_across_dropped_slivers(Mesh& mesh, std::vector<std::uint32_t>& kept,
                                  const std::vector<std::array<std::uint32_t, 3>>& slivers,
                                  std::uint8_t mode, double e) {
    LongEdges edges = long_edges_of(mesh, slivers, e);
    if (edges.empty()) return;

    // Vertices that sit on a chain point of some long edge.
    std::vector<std::uint8_t> marked(mesh.vertex_count(), 0);
    {
        std::vector<Bits3> points;
        points.reserve(2 * edges.size() + edges.apexes.size());
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const EdgeBits& key = edges.keys[k];
            points.push_back({key[0], key[1], key[2]});
            points.push_back({key[3], key[4], key[5]});
        }
        for (const Apex& a : edges.apexes) points.push_back(a.position_bits);
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        for (std::size_t v = 0; v < marked.size(); ++v)
            marked[v] = std::binary_search(points.begin(), points.end(),
                                           bits_of(mesh, std::uint32_t(v)));
    }

    {
        // An apex is used when a kept triangle meets the chain beside it, or when its long edge
        // is split at another apex and so becomes a chain itself: repeated until nothing changes.
        ChainEdgeTable table(edges);
        for (std::size_t t = 0; t + 2 < kept.size(); t += 3)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = kept[t + k], b = kept[t + (k + 1) % 3];
                if (!marked[a] || !marked[b]) continue;
                if (const std::size_t slot = table.find(edge_key(mesh, a, b));
                    slot != ChainEdgeTable::NONE)
                    table.supported[slot] = 1;
            }
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < edges.size(); ++k) {
                const std::span<Apex> apexes = edges.apexes_of(k);
                bool any_used = false;
                for (std::size_t j = 1; j <= apexes.size(); ++j) {
                    Apex& a = apexes[j - 1];
                    if (!a.used && (table.supported[table.at(k, j - 1)] ||
                                    table.supported[table.at(k, j)])) {
                        a.used = true;
                        changed = true;
                    }
                    any_used = any_used || a.used;
                }
                if (!any_used) continue;
                std::uint8_t& own = table.supported[table.at(k, apexes.size() + 1)];
                changed = changed || own == 0;
                own = 1;
            }
        }
    }

    // Only the used apexes, and the edges left with any, in place.
    std::uint32_t write = 0, begin = 0;
    std::size_t kept_edges = 0;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::uint32_t end = edges.offsets[k + 1], from = write;
        for (std::uint32_t i = begin; i < end; ++i)
            if (edges.apexes[i].used) edges.apexes[write++] = edges.apexes[i];
        begin = end;
        if (write == from) continue;
        edges.keys[kept_edges] = edges.keys[k];
        edges.offsets[kept_edges] = from;
        ++kept_edges;
    }
    edges.keys.resize(kept_edges);
    edges.offsets.resize(kept_edges + 1);
    edges.offsets[kept_edges] = write;
    edges.apexes.resize(write);
    if (edges.empty()) return;

    // Room for the triangles kept and an eighth more for the splits: a list grown by doubling
    // would hold twice what it needs at its peak.
    std::vector<std::uint32_t> out;
    out.reserve(kept.size() + kept.size() / 8);
    bool split = false;
    for (std::size_t t = 0; t + 2 < kept.size(); t += 3) {
        const std::array<std::uint32_t, 3> tri{kept[t], kept[t + 1], kept[t + 2]};
        const int marks = marked[tri[0]] + marked[tri[1]] + marked[tri[2]];
        if (marks < 2) {
            for (const std::uint32_t v : tri) out.push_back(v);
        } else {
            split = emit(mesh, edges, tri, 0, mode, out, e) || split;
        }
    }
    if (split) mesh.plane_tags.reset();
    // The split lists grew past their reservation; the product keeps them, so without the slack
    // of the last growth, once the tables are let go.
    edges = LongEdges{};
    std::vector<std::uint8_t>().swap(marked);
    if (out.capacity() - out.size() > out.size() / 32) out.shrink_to_fit();
    kept = std::move(out);
}

} // namespace tessik::geometry::mesh::tjunction

namespace tessik::geometry::mesh {

void Mesh::drop_thin_triangles_inner(std::uint8_t mode, double tolerance) {
    using namespace tjunction;
    std::vector<std::array<std::uint32_t, 3>> slivers =
        take_thin_triangles(tolerance, mode == SplitExact);
    if (mode == Split || mode == SplitExact) split_across_thin_triangles(slivers, mode, tolerance);
}

std::vector<std::array<std::uint32_t, 3>> Mesh::take_thin_triangles(double tolerance,
                                                                    bool collinear_only) {
    using namespace tjunction;
    std::vector<std::array<std::uint32_t, 3>> slivers;
    if (indices.size() < 3) return slivers;
    const std::size_t n = indices.size() / 3, vertices = vertex_count();
    // The kept triangles are written over the ones already read: the index list is never held
    // twice.
    std::size_t write = 0;
    for (std::size_t t = 0; t < n; ++t) {
        const std::array<std::uint32_t, 3> tri{indices[3 * t], indices[3 * t + 1],
                                               indices[3 * t + 2]};
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
        const V3 p0 = at(*this, tri[0]), p1 = at(*this, tri[1]), p2 = at(*this, tri[2]);
        const ThinParts parts = thin_parts(p0, p1, p2);
        if (surely_not_thin(parts, tolerance)) {
            for (const std::uint32_t v : tri) indices[write++] = v;
            continue;
        }
        const auto [longest, height] = thin_measure(parts);
        if (longest <= 0.0) continue;
        if (height < tolerance) {
            if (!collinear_only || exact_collinear(p0, p1, p2)) slivers.push_back(tri);
            continue;
        }
        for (const std::uint32_t v : tri) indices[write++] = v;
    }
    indices.resize(write);
    return slivers;
}

void Mesh::split_across_thin_triangles(const std::vector<std::array<std::uint32_t, 3>>& slivers,
                                       std::uint8_t mode, double tolerance) {
    if (slivers.empty()) return;
    std::vector<std::uint32_t> kept = std::move(indices);
    indices.clear();
    tjunction::split_across_dropped_slivers(*this, kept, slivers, mode, tolerance);
    indices = std::move(kept);
}

} // namespace tessik::geometry::mesh
