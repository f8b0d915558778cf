#include "mesh/tjunction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>

#include "kernel/adaptive.hpp"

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

// (longest edge length, height of the opposite corner over it).
std::pair<double, double> thin_measure(const V3& p0, const V3& p1, const V3& p2) {
    const V3 u = sub(p1, p0), w = sub(p2, p0);
    const double longest = std::fmax(len(u), std::fmax(len(w), len(sub(p2, p1))));
    const V3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return {longest, len(n) / longest};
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
    const auto append = [&] { out.insert(out.end(), tri.begin(), tri.end()); };
    if (depth > 3) {
        append();
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t h = tri[i], l = tri[(i + 1) % 3], m = tri[(i + 2) % 3];
        bool h_is_upper = false;
        const LongEdge* edge = used.find(edge_key(mesh, h, l, &h_is_upper));
        if (!edge) continue;
        std::vector<const Apex*> chain;
        for (const Apex& a : edge->apexes) chain.push_back(&a);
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

void split_across_dropped_slivers(Mesh& mesh, std::vector<std::uint32_t>& kept,
                                  const std::vector<std::array<std::uint32_t, 3>>& slivers,
                                  std::uint8_t mode, double e) {
    LongEdges edges;
    for (const auto& s : slivers) {
        const V3 p[3] = {at(mesh, s[0]), at(mesh, s[1]), at(mesh, s[2])};
        const double d01 = len(sub(p[1], p[0])), d12 = len(sub(p[2], p[1])),
                     d20 = len(sub(p[0], p[2]));
        int a, b, apex;
        if (d20 > d01 && d20 > d12) a = 2, b = 0, apex = 1;
        else if (d12 > d01) a = 1, b = 2, apex = 0;
        else a = 0, b = 1, apex = 2;
        if (e > len(sub(p[apex], p[a])) || e > len(sub(p[apex], p[b]))) continue;
        bool swapped = false;
        const EdgeBits key = edge_key(mesh, s[a], s[b], &swapped);
        const std::uint32_t lo = swapped ? s[b] : s[a], up = swapped ? s[a] : s[b];
        const V3 pl = at(mesh, lo), pu = at(mesh, up);
        const V3 d = sub(pu, pl);
        const double t = dot(sub(p[apex], pl), d) / dot(d, d);
        if (!(t > 0.0 && t < 1.0)) continue;
        bool inserted;
        std::uint32_t& slot = edges.index.find_or_insert(key, inserted);
        if (inserted) {
            slot = static_cast<std::uint32_t>(edges.edges.size());
            edges.edges.push_back(LongEdge{key, {}});
        }
        LongEdge& le = edges.edges[slot];
        const Bits3 pb = bits_of(mesh, s[apex]);
        if (std::any_of(le.apexes.begin(), le.apexes.end(),
                        [&](const Apex& x) { return x.position_bits == pb; }))
            continue;
        le.apexes.push_back(Apex{t, pb, lo, up, s[apex], false});
    }
    for (LongEdge& le : edges.edges)
        std::sort(le.apexes.begin(), le.apexes.end(), [](const Apex& x, const Apex& y) {
            const auto c = std::strong_order(x.t, y.t);
            if (c != 0) return c < 0;
            return x.position_bits < y.position_bits;
        });

    // Vertices that sit on a chain point of some long edge.
    FlatMap<Bits4, std::uint8_t> chain_points;
    const auto pad = [](const Bits3& b) { return Bits4{b[0], b[1], b[2], 0}; };
    for (const LongEdge& le : edges.edges) {
        chain_points[Bits4{le.key[0], le.key[1], le.key[2], 0}] = 1;
        chain_points[Bits4{le.key[3], le.key[4], le.key[5], 0}] = 1;
        for (const Apex& a : le.apexes) chain_points[pad(a.position_bits)] = 1;
    }
    const std::size_t vertices = mesh.vertex_count();
    std::vector<std::uint8_t> marked(vertices, 0);
    for (std::size_t v = 0; v < vertices; ++v)
        marked[v] = chain_points.find(pad(bits_of(mesh, std::uint32_t(v)))) != nullptr;
    // Each table is let go once read for the last time: on a ring of many thin triangles they
    // are as large as the mesh, and held together they made the step's peak.
    chain_points = {};

    FlatMap<EdgeBits, std::uint8_t> support;
    for (std::size_t t = 0; t + 2 < kept.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = kept[t + k], b = kept[t + (k + 1) % 3];
            if (marked[a] && marked[b]) support[edge_key(mesh, a, b)] = 1;
        }
    const auto chain_key = [&](const Bits3& x, const Bits3& y) {
        bool s;
        return key_of(x, y, s);
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (LongEdge& le : edges.edges) {
            std::vector<Bits3> chain{{le.key[0], le.key[1], le.key[2]}};
            for (const Apex& a : le.apexes) chain.push_back(a.position_bits);
            chain.push_back({le.key[3], le.key[4], le.key[5]});
            bool any_used = false;
            for (std::size_t j = 1; j + 1 < chain.size(); ++j) {
                Apex& a = le.apexes[j - 1];
                if (!a.used && (support.find(chain_key(chain[j - 1], chain[j])) ||
                                support.find(chain_key(chain[j], chain[j + 1])))) {
                    a.used = true;
                    changed = true;
                }
                any_used = any_used || a.used;
            }
            if (any_used) {
                bool inserted;
                support.find_or_insert(le.key, inserted) = 1;
                changed = changed || inserted;
            }
        }
    }

    support = {};

    LongEdges used;
    for (LongEdge& le : edges.edges) {
        std::erase_if(le.apexes, [](const Apex& a) { return !a.used; });
        if (le.apexes.empty()) continue;
        used.index[le.key] = static_cast<std::uint32_t>(used.edges.size());
        used.edges.push_back(std::move(le));
    }
    edges = {};
    if (used.edges.empty()) return;

    std::vector<std::uint32_t> out;
    out.reserve(kept.size());
    bool split = false;
    for (std::size_t t = 0; t + 2 < kept.size(); t += 3) {
        const std::array<std::uint32_t, 3> tri{kept[t], kept[t + 1], kept[t + 2]};
        const int marks = marked[tri[0]] + marked[tri[1]] + marked[tri[2]];
        if (marks < 2) out.insert(out.end(), tri.begin(), tri.end());
        else split = emit(mesh, used, tri, 0, mode, out, e) || split;
    }
    if (split) mesh.plane_tags.reset();
    kept = std::move(out);
}

} // namespace tessik::geometry::mesh::tjunction

namespace tessik::geometry::mesh {

void Mesh::drop_thin_triangles_inner(std::uint8_t mode, double tolerance) {
    using namespace tjunction;
    if (indices.size() < 3) return;
    const std::size_t n = indices.size() / 3, vertices = vertex_count();
    std::vector<std::uint32_t> kept;
    kept.reserve(3 * n);
    std::vector<std::array<std::uint32_t, 3>> slivers;
    for (std::size_t t = 0; t < n; ++t) {
        const std::array<std::uint32_t, 3> tri{indices[3 * t], indices[3 * t + 1],
                                               indices[3 * t + 2]};
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
        const V3 p0 = at(*this, tri[0]), p1 = at(*this, tri[1]), p2 = at(*this, tri[2]);
        const auto [longest, height] = thin_measure(p0, p1, p2);
        if (longest <= 0.0) continue;
        if (height < tolerance) {
            if (mode != SplitExact || exact_collinear(p0, p1, p2)) slivers.push_back(tri);
            continue;
        }
        kept.insert(kept.end(), tri.begin(), tri.end());
    }
    if ((mode == Split || mode == SplitExact) && !slivers.empty())
        split_across_dropped_slivers(*this, kept, slivers, mode, tolerance);
    indices = std::move(kept);
}

} // namespace tessik::geometry::mesh
