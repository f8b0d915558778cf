/*
 * Closes seams where a vertex of one triangle lies on the open side of another without being a
 * corner of it. After welding a copy of the cut, it looks for open edges, inserts the vertices
 * found on them and splits each affected triangle into a fan. Edges are matched by quantised
 * vertex keys, while the test for lying on an edge uses real distances. The result is given only
 * if something was split, the mesh then pairs up on two grids and its volume has hardly moved.
 */
#include "router/voids/prism_cut/tjunction_close.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <utility>
#include <vector>

#include "math/saturating.hpp"
#include "mesh_check/volume.hpp"
#include "router/voids/prism_cut/checks.hpp"
#include "router/voids/prism_cut/vertex_dedup.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using mesh_check::ledger::EdgeLedger;
using mesh_check::ledger::VertexKey;

// Keys are grid cells of 1 / 10000 = 0.0001, so vertices rounding to the same cell count as one
// point.
constexpr double QUANTUM = 10000.0;

VertexKey key_of(const Vec3d& p) {
    return {math::round_to_i64(p.x * QUANTUM), math::round_to_i64(p.y * QUANTUM),
            math::round_to_i64(p.z * QUANTUM)};
}

// Directed-edge counters per undirected quantised edge, looked up by key pair.
class OpenEdges {
public:
    explicit OpenEdges(const Mesh& mesh)
        : ledger_(EdgeLedger::build(mesh, mesh_check::ledger::key::GridScale{QUANTUM},
                                    mesh_check::DegeneratePolicy::Keep)) {
        // Maps each key back to its number in the ledger, because the edge table is addressed by
        // pairs of numbers and callers hold keys.
        for (std::size_t v = 0; v < ledger_.vertex_keys.size(); ++v) {
            bool inserted = false;
            numbers_.find_or_insert(ledger_.vertex_keys[v], inserted) =
                static_cast<std::uint32_t>(v);
        }
    }

    bool open(const VertexKey& a, const VertexKey& b) const {
        if (a == b) return false;
        const std::uint32_t* na = numbers_.find(a);
        const std::uint32_t* nb = numbers_.find(b);
        if (na == nullptr || nb == nullptr) return false;
        // The number of the smaller key goes into the high half. The order is that of the keys,
        // not of the numbers, and has to match the way the ledger packs its edges.
        const bool forward = a < b;
        const std::uint64_t lo = forward ? *na : *nb;
        const std::uint64_t hi = forward ? *nb : *na;
        const auto* c = ledger_.edges.find((lo << 32) | hi);
        // An edge is open when its two directions are not used equally often: 1 and 0 is open, 2
        // and 2 is not. An edge the ledger does not know is not open.
        return c != nullptr && c->forward != c->backward;
    }

private:
    EdgeLedger ledger_;
    FlatMap<VertexKey, std::uint32_t, MultiplyHash> numbers_;
};

} // namespace

std::optional<Mesh> close_seams(const Mesh& cut, const Mesh& host) {
    Mesh v = dedup_cut_vertices_within(cut, host, true);
    const std::size_t vertices = v.positions.size() / 3;
    const auto pos = [&](std::uint32_t i) {
        return Vec3d{v.positions[3 * i], v.positions[3 * i + 1], v.positions[3 * i + 2]};
    };

    // The largest absolute coordinate of host and cut with the origin added, at least 1. The
    // tolerance below grows with it, as float spacing does.
    double s = 1.0;
    const auto widen = [&](const std::vector<float>& positions) {
        for (std::size_t i = 0; i + 2 < positions.size(); i += 3)
            for (int k = 0; k < 3; ++k) {
                const double c = double(positions[i + k]) + host.origin[k];
                if (!std::isnan(c)) s = std::max(s, std::fabs(c));
            }
    };
    widen(host.positions);
    widen(v.positions);

    // Has to come before the loops below, which use these indices to read keys and positions
    // unchecked.
    for (const std::uint32_t i : v.indices)
        if (i >= vertices) return std::nullopt;
    const std::size_t triangles = v.indices.size() / 3;

    std::vector<VertexKey> keys(vertices);
    for (std::size_t i = 0; i < vertices; ++i) keys[i] = key_of(pos(std::uint32_t(i)));
    const OpenEdges ledger(v);
    const auto is_open = [&](std::uint32_t a, std::uint32_t b) {
        return ledger.open(keys[a], keys[b]);
    };

    // The ends of open edges are the only vertices tried as split points, which spares testing the
    // whole mesh against each open edge.
    std::vector<std::uint32_t> candidates;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* c = &v.indices[3 * t];
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = c[e], b = c[(e + 1) % 3];
            if (!is_open(a, b)) continue;
            candidates.push_back(a);
            candidates.push_back(b);
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // The factor is 2^-21, so coordinates up to 1000 give a tolerance of about 0.00048.
    const double tau = s * 4.76837158203125e-07;
    std::vector<std::uint32_t> out;
    out.reserve(v.indices.size() + 6 * candidates.size());
    std::vector<std::uint32_t> polygon;
    std::vector<std::pair<double, std::uint32_t>> splits;
    bool changed = false;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* c = &v.indices[3 * t];
        polygon.clear();
        std::array<bool, 3> split{};
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = c[e], b = c[(e + 1) % 3];
            polygon.push_back(a);
            if (!is_open(a, b)) continue;
            const Vec3d A = pos(a);
            const Vec3d d = pos(b) - A;
            const double l2 = dot(d, d);
            const double l = std::sqrt(l2);
            splits.clear();
            for (const std::uint32_t w : candidates) {
                if (keys[w] == keys[a] || keys[w] == keys[b]) continue;
                const Vec3d q = pos(w);
                // The ends of an open edge have different keys, so l2 is not zero. On an edge from
                // (0,0,0) to (10,0,0), the vertex (4,0,0) has along = 0.4, which is 4 from one end
                // and 6 from the other. It must be more than tau from both, or the split would
                // leave a sliver.
                const double along = dot(q - A, d) / l2;
                if (tau >= l * along || tau >= (1.0 - along) * l) continue;
                const Vec3d off = A + d * along - q;
                if (dot(off, off) > tau * tau) continue;
                splits.emplace_back(along, w);
            }
            // Split points must follow the edge from a to b to keep the polygon's winding. The
            // total order and the index as tie-break make the result independent of the sorting
            // algorithm.
            std::sort(splits.begin(), splits.end(), [](const auto& x, const auto& y) {
                const auto order = std::strong_order(x.first, y.first);
                if (order != 0) return order < 0;
                return x.second < y.second;
            });
            std::size_t kept = 0;
            for (const auto& [along, w] : splits) {
                // Several vertices may share a key; one of them is enough, and a second would add
                // an edge of no length on the grid.
                if (kept > 0 && keys[w] == keys[polygon.back()]) continue;
                polygon.push_back(w);
                ++kept;
            }
            split[e] = kept > 0;
        }
        const int flags = int(split[0]) + int(split[1]) + int(split[2]);
        if (flags == 0) {
            out.insert(out.end(), c, c + 3);
            continue;
        }
        // The fan below starts at the corner opposite the one split side. With a second split
        // side, that corner would lie in line with its points and give flat triangles, so the
        // whole repair is given up.
        if (flags > 1) return std::nullopt;
        const int e = split[0] ? 0 : split[1] ? 1 : 2;
        const std::uint32_t apex = c[(e + 2) % 3];
        const std::size_t n = polygon.size();
        const std::size_t k =
            std::size_t(std::find(polygon.begin(), polygon.end(), apex) - polygon.begin());
        // Triangle a, b, c with w on side ab gives the polygon a, w, b, c and the apex c at k = 3.
        // The fan is then c, a, w and c, w, b, both wound like the source triangle.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            out.push_back(polygon[k]);
            out.push_back(polygon[(k + i) % n]);
            out.push_back(polygon[(k + i + 1) % n]);
        }
        changed = true;
    }
    if (!changed) return std::nullopt;

    Mesh repaired = std::move(v);
    repaired.indices = std::move(out);
    // The tags came with the triangle list that has just been replaced.
    repaired.plane_tags.reset();
    // Checked on the fine grid of the keys and on one ten times coarser, so the pairing does not
    // hang on a single rounding.
    if (!mesh_check::closure::strictly_paired_at(repaired, 10000.0) ||
        !mesh_check::closure::strictly_paired_at(repaired, 1000.0))
        return std::nullopt;
    const double change = std::fabs(mesh_check::volume::signed_volume(repaired) -
                                    mesh_check::volume::signed_volume(cut));
    // The allowance is the volume swept by moving the whole surface by tau. The comparison is with
    // the cut as passed in, so shifts from the welding count as well, and the negated form also
    // refuses NaN.
    if (!(change <= tau * surface_area(cut))) return std::nullopt;
    return repaired;
}

} // namespace tessik::geometry::router::voids::prism_cut
