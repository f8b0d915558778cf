#include "tessik/geometry/mesh_orient.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/signed_volume.hpp"
#include "math/saturating.hpp"
#include "mesh_orient/adjacency.hpp"
#include "mesh_orient/nesting.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::mesh_orient {
namespace {

using nesting::ClosedSpan;
using nesting::Corners;
using WeldKey = std::array<std::int64_t, 3>;

constexpr double WELD_SCALE = 100000.0;

// Working arrays kept per thread between calls, so that orienting a run of similar meshes
// allocates nothing.
struct OrientScratch {
    bool in_use = false;
    std::vector<std::uint32_t> vertex_weld; // per vertex, when vertices are fewer than corners
    std::vector<std::uint32_t> corner_weld; // per corner
    std::vector<std::uint8_t> flips;
    std::vector<std::uint8_t> visited;
    std::vector<std::size_t> component;
    std::vector<std::size_t> stack;
    std::vector<std::size_t> closed_tris;
    std::vector<ClosedSpan> spans;
    adjacency::EdgeScratch<std::uint16_t> edges16;
    adjacency::EdgeScratch<std::uint32_t> edges32;
    adjacency::EdgeScratch<std::uint64_t> edges64;
    std::vector<std::uint16_t> partner16;
    std::vector<std::uint32_t> partner32;
    std::vector<std::uint64_t> partner64;
    // Open addressing over a power-of-two table of welded ids (all ones: free); the keys are
    // `welded_keys[id]`, so a slot takes 4 bytes rather than the key's 24 and more.
    std::vector<std::uint32_t> weld;
    std::vector<WeldKey> welded_keys;
};

thread_local OrientScratch SCRATCH;

// Storage sized for meshes of more vertices or triangles than this is let go when the call
// ends: one huge mesh would otherwise keep it for the rest of the thread's life.
constexpr std::size_t KEPT_ENTRIES = std::size_t{1} << 16;

constexpr std::uint32_t FREE_SLOT = UINT32_MAX;

template <class P>
adjacency::EdgeScratch<P>& edges_for(OrientScratch& s);
template <>
adjacency::EdgeScratch<std::uint16_t>& edges_for(OrientScratch& s) {
    return s.edges16;
}
template <>
adjacency::EdgeScratch<std::uint32_t>& edges_for(OrientScratch& s) {
    return s.edges32;
}
template <>
adjacency::EdgeScratch<std::uint64_t>& edges_for(OrientScratch& s) {
    return s.edges64;
}

// A table for `entries` keys, at most 7 in 10 slots.
void prepare_weld(OrientScratch& s, std::size_t entries) {
    std::size_t want = 16;
    while (want * 7 / 10 < entries) want *= 2;
    s.weld.assign(want, FREE_SLOT);
    s.welded_keys.clear();
}

std::uint32_t weld_id(OrientScratch& s, const float* p) {
    const WeldKey key{math::round_to_i64(double(p[0]) * WELD_SCALE),
                      math::round_to_i64(double(p[1]) * WELD_SCALE),
                      math::round_to_i64(double(p[2]) * WELD_SCALE)};
    // Only looked up (ids follow first reach), so the cheap hash serves.
    const std::size_t mask = s.weld.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(MultiplyHash{}(key)) & mask;;
         i = (i + 1) & mask) {
        const std::uint32_t id = s.weld[i];
        if (id == FREE_SLOT) {
            const auto created = static_cast<std::uint32_t>(s.welded_keys.size());
            s.weld[i] = created;
            s.welded_keys.push_back(key);
            return created;
        }
        if (s.welded_keys[id] == key) return id;
    }
}

template <class P>
OrientVerdict orient(Mesh& mesh, OrientScratch& s, std::vector<P>& partner) {
    const std::size_t n = mesh.indices.size() / 3;
    const std::size_t corners = 3 * n;
    const std::size_t vertices = mesh.vertex_count();

    prepare_weld(s, std::min(vertices, corners));
    s.corner_weld.resize(corners);
    if (vertices < mesh.indices.size()) {
        // Welded ids are numbered in first-reach order of the index buffer either way.
        s.vertex_weld.assign(vertices, UINT32_MAX);
        for (std::size_t c = 0; c < corners; ++c) {
            const std::uint32_t v = mesh.indices[c];
            if (s.vertex_weld[v] == UINT32_MAX)
                s.vertex_weld[v] = weld_id(s, mesh.positions.data() + 3 * std::size_t(v));
            s.corner_weld[c] = s.vertex_weld[v];
        }
    } else {
        for (std::size_t c = 0; c < corners; ++c)
            s.corner_weld[c] =
                weld_id(s, mesh.positions.data() + 3 * std::size_t(mesh.indices[c]));
    }
    // The table and the per-vertex ids are done with once every corner has its id: their
    // memory is kept beside neither the adjacency's nor the walk's. (Assigning `{}` to a vector
    // would only empty it and keep its memory.)
    if (s.weld.size() > 2 * KEPT_ENTRIES) {
        std::vector<std::uint32_t>().swap(s.weld);
        // The keys stay for the walk, without the slack of their last growth.
        s.welded_keys.shrink_to_fit();
    }
    if (s.vertex_weld.size() > KEPT_ENTRIES) std::vector<std::uint32_t>().swap(s.vertex_weld);
    adjacency::build<P>(std::span<const std::uint32_t>(s.corner_weld), s.welded_keys.size(),
                        edges_for<P>(s), partner);
    // So is the adjacency's scratch once the partners are found.
    if (edges_for<P>(s).filed.size() > 3 * KEPT_ENTRIES) edges_for<P>(s) = {};

    s.flips.assign(n, 0);
    s.visited.assign(n, 0);
    s.closed_tris.clear();
    s.spans.clear();
    OrientVerdict verdict{0, false, true, true};
    const auto corner = [&](std::size_t t, int k) { return s.corner_weld[3 * t + k]; };
    // A welded position is its key scaled back, made where it is read: a second list of them
    // beside the keys would double the weld's memory.
    const auto position = [&](std::uint32_t id) {
        const WeldKey& k = s.welded_keys[id];
        return std::array<double, 3>{double(k[0]) / WELD_SCALE, double(k[1]) / WELD_SCALE,
                                     double(k[2]) / WELD_SCALE};
    };
    const auto accessor_tri = [&](std::size_t t, bool reversed) {
        const auto a = position(corner(t, 0));
        const auto b = position(corner(t, 1));
        const auto c = position(corner(t, 2));
        return reversed ? Corners{a, c, b} : Corners{a, b, c};
    };

    for (std::size_t start = 0; start < n; ++start) {
        if (s.visited[start]) continue;
        bool closed = true, orientable = true, reversed_any = false;
        s.component.clear();
        s.stack.clear();
        s.visited[start] = 1;
        s.stack.push_back(start);
        while (!s.stack.empty()) {
            const std::size_t v = s.stack.back();
            s.stack.pop_back();
            s.component.push_back(v);
            // Current winding's directed edges, each with the stored half-edge on its corners.
            const std::uint32_t a = corner(v, 0), b = corner(v, 1), c = corner(v, 2);
            struct Directed {
                std::uint32_t from, to;
                std::size_t half_edge;
            };
            const Directed list_flip[3] = {{a, c, 3 * v + 2}, {c, b, 3 * v + 1}, {b, a, 3 * v}};
            const Directed list_keep[3] = {{a, b, 3 * v}, {b, c, 3 * v + 1}, {c, a, 3 * v + 2}};
            const Directed* list = s.flips[v] ? list_flip : list_keep;
            for (int e = 0; e < 3; ++e) {
                const Directed& d = list[e];
                if (d.from == d.to) continue;
                const P p = partner[d.half_edge];
                if (p == adjacency::NO_PARTNER<P>) {
                    closed = false;
                    continue;
                }
                const std::size_t u = std::size_t(p) / 3;
                if (u == v) continue;
                const std::uint32_t u_from = s.corner_weld[p];
                const std::uint8_t required = u_from == d.from ? 1 : 0;
                if (s.visited[u]) {
                    if (s.flips[u] != required) orientable = false;
                } else {
                    s.visited[u] = 1;
                    s.flips[u] = required;
                    reversed_any = reversed_any || required;
                    s.stack.push_back(u);
                }
            }
        }
        ++verdict.components;
        verdict.all_closed = verdict.all_closed && closed;
        verdict.all_orientable = verdict.all_orientable && orientable;
        if (closed && orientable) {
            ClosedSpan span;
            span.start = s.closed_tris.size();
            span.volume6 = kernel::signed_volume::signed_volume6_of(
                std::span<const std::size_t>(s.component),
                [&](std::size_t t) { return accessor_tri(t, s.flips[t] != 0); });
            if (reversed_any || span.volume6 == 0.0) span.sign = 0;
            else span.sign = span.volume6 < 0.0 ? -1 : 1; // NaN counts as +1
            s.closed_tris.insert(s.closed_tris.end(), s.component.begin(), s.component.end());
            span.end = s.closed_tris.size();
            s.spans.push_back(span);
        } else {
            for (const std::size_t t : s.component) s.flips[t] = 0;
        }
    }

    const auto* ctx = &accessor_tri;
    nesting::face_closed_components(
        s.spans, s.closed_tris, s.flips,
        [ctx](std::size_t t, bool reversed) { return (*ctx)(t, reversed); });

    for (std::size_t t = 0; t < n; ++t) {
        if (!s.flips[t]) continue;
        std::swap(mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
        verdict.flipped = true;
    }
    return verdict;
}

} // namespace

OrientVerdict orient_mesh_outward_verdict(Mesh& mesh) {
    if (mesh.indices.size() < 6 || mesh.positions.size() % 3 != 0) return {};
    const std::size_t vertices = mesh.vertex_count();
    for (const std::uint32_t i : mesh.indices)
        if (i >= vertices) return {};
    OrientScratch& s = SCRATCH;
    if (s.in_use) {
        std::fputs("mesh orientation re-entered on one thread: its scratch is in use\n", stderr);
        std::abort();
    }
    s.in_use = true;
    OrientVerdict v;
    const std::size_t count = mesh.indices.size();
    if (count < 65538) v = orient(mesh, s, s.partner16);
    else if (count < 4294967298ull) v = orient(mesh, s, s.partner32);
    else v = orient(mesh, s, s.partner64);
    if (s.corner_weld.capacity() > 3 * KEPT_ENTRIES || s.welded_keys.capacity() > KEPT_ENTRIES)
        s = OrientScratch{};
    s.in_use = false;
    return v;
}

} // namespace tessik::geometry::mesh_orient
